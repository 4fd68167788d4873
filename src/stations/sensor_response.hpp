#pragma once
// The calibration of the user's station that the measurement needs: the
// geophone's gains, poles and normalisation, its velocity range, and the optional
// accelerometer's gains and full scale. A plain value, copied into every
// measurement state; the metadata import builds it.
//
// The geophone's velocity response has exactly two zeros at the origin:
// H(s) = normalization_factor * sensitivity * s^2 / prod(s - p_k), s = j*2*pi*f.

#include <array>
#include <complex>
#include <optional>
#include <vector>

namespace quorvel::stations {

struct AccelerometerResponse {
    std::array<double, 3> gains{};  // ENZ, ENE, ENN, counts per (m/s^2)
    double full_scale_counts = 32767.0;
};

struct SensorResponse {
    bool geophone_has_range_limit = false;  // the sensor model names the "LGT-4.5C"
    double geophone_range_mm_s = 25.0;
    std::optional<AccelerometerResponse> accelerometer;
    std::vector<std::complex<double>> poles;  // rad/s, at least one
    double sensitivity = 1.0;                 // counts per (m/s) of the EHZ stream
    double normalization_factor = 1.0;        // A0
    std::array<double, 3> geophone_gains{};   // EHZ, EHE, EHN, counts per (m/s)
};

}  // namespace quorvel::stations
