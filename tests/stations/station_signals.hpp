#pragma once
// Designed signals for the station analysis: a 4.5 Hz geophone with damping
// 0.707 and the counts it writes for a sinusoidal ground acceleration.

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "stations/miniseed.hpp"
#include "stations/sensor_response.hpp"

namespace quorvel::stations::testing {

inline constexpr double kGeophoneGain = 1.0e9;  // counts per m/s, every axis

inline SensorResponse geophone_response(bool range_limit = false, bool accelerometer = false) {
    const double natural = 2.0 * std::numbers::pi * 4.5;
    const double damping = 0.707;
    const double imaginary = natural * std::sqrt(1.0 - damping * damping);
    SensorResponse response;
    response.geophone_has_range_limit = range_limit;
    response.poles = {{-damping * natural, imaginary}, {-damping * natural, -imaginary}};
    response.sensitivity = kGeophoneGain;
    response.normalization_factor = 1.0;
    response.geophone_gains = {kGeophoneGain, kGeophoneGain, kGeophoneGain};
    if (accelerometer) response.accelerometer = AccelerometerResponse{{1000.0, 1000.0, 1000.0}, 32767.0};
    return response;
}

// Counts of the geophone, in steady state, under a sinusoidal ground acceleration
// of `amplitude` m/s^2 at `frequency` Hz. The phase puts a peak of the counts at
// t = 4.995 s, the centre of a ten-second window of 100 Hz samples starting on a
// whole second: with a whole number of cycles per second the counts are then even
// about the centre of every such window, so the linear detrend removes nothing of
// the signal (a sine in odd phase would lose a ramp to it).
inline double geophone_counts(const SensorResponse& response, double amplitude, double frequency, double t) {
    const double omega = 2.0 * std::numbers::pi * frequency;
    const std::complex<double> s(0.0, omega);
    std::complex<double> denominator = 1.0;
    for (const auto& pole : response.poles) denominator *= s - pole;
    const std::complex<double> h = response.normalization_factor * response.sensitivity * s * s / denominator;
    const std::complex<double> counts = h * (amplitude / omega);  // the velocity's phasor is amplitude / omega
    return std::abs(counts) * std::cos(omega * (t - 4.995));
}

inline MiniseedRecord station_record(std::string channel, double start_ms, double rate, std::vector<double> samples) {
    MiniseedRecord record;
    record.network_code = "AM";
    record.station_code = "R1234";
    record.location_code = "00";
    record.channel = std::move(channel);
    record.sample_start_ms = start_ms;
    record.sample_rate_hz = rate;
    record.samples = std::move(samples);
    return record;
}

}  // namespace quorvel::stations::testing
