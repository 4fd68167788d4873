#pragma once
// The ten-second analysis of one channel group (geophone or accelerometer) that
// runs each time the measurement engine cuts a one-second, three-axis chunk:
// clipping and bad-data holds, then ground acceleration in gal (accelerometer by
// its gains; geophone by deconvolving its pole-zero response in the frequency
// domain), a fourth-order low-pass, and the peak of the three-component vector.
// For the geophone also the peak ground velocity in mm/s.
//
// Pure computation on a window its caller owns; no locks, no clock.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stations/sensor_response.hpp"

namespace quorvel::stations {

// How long a clipped or non-finite chunk keeps a channel's result out of "ready".
inline constexpr double kQualityHoldMs = 10000.0;

// Rounds a sample count to the nearest whole number, halves up.
inline std::size_t round_half_up(double value) { return static_cast<std::size_t>(std::floor(value + 0.5)); }

enum class ResultState { ready, warming_up, invalid, clipped, uncalibrated };

// "ready", "warmingUp", "invalid", "clipped", "uncalibrated".
const char* result_state_text(ResultState state);

// One second of aligned three-axis samples in counts (each list holds exactly
// `sample_rate_hz` samples).
struct WaveformChunk {
    std::vector<double> vertical;
    std::vector<double> east_west;
    std::vector<double> north_south;
    double start_ms = 0;
    std::uint32_t sample_rate_hz = 0;
    bool reset = false;  // does not follow the previous chunk of its group
};

// The transforms and inverse responses of a window's length, rate and sensor,
// kept between chunks.
struct DeconvolutionCache;

struct AnalysisWindow {
    std::deque<double> axes[3];  // vertical, east-west, north-south; at most 10 s each
    double clip_until_ms = 0;
    double invalid_until_ms = 0;
    std::uint32_t sample_rate_hz = 0;
    std::shared_ptr<DeconvolutionCache> deconvolution;
};

struct MeasurementResult {
    std::optional<double> pga_gal;   // only with ready
    std::optional<double> peak_mm_s;  // geophone group only
    ResultState state = ResultState::warming_up;
    double end_ms = 0;  // chunk start + 1000
    std::uint32_t sample_rate_hz = 0;
    bool limited = false;  // geophone: clipped, or at or above 0.8 of its range
};

// Appends the chunk to the window and analyses the last ten seconds.
MeasurementResult compute_station_intensity(AnalysisWindow& window, const WaveformChunk& chunk,
                                            const SensorResponse& response, bool accelerometer_group);

// The transforms of the chain, in place.
void detrend_linear(std::vector<double>& samples);
void taper_cosine_ends(std::vector<double>& samples);
void lowpass_butterworth4(std::vector<double>& samples, double rate_hz, double corner_hz);

// The geophone axis's deconvolved series: acceleration in m/s^2, or velocity in m/s.
enum class GroundMotion { acceleration, velocity };
std::vector<double> deconvolve_geophone(const std::vector<double>& prepared, double rate_hz,
                                        const SensorResponse& response, std::size_t axis, GroundMotion motion);

}  // namespace quorvel::stations
