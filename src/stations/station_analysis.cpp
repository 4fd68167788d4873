/*
 * Turns a rolling ten-second window of counts into one result per one-second chunk.
 * compute_station_intensity drives it: it updates the window and its holds, settles the states
 * that stop the analysis, then prepares, scales or deconvolves, and filters each axis before
 * taking the vector peak. The caller's AnalysisWindow carries the samples, the hold times and the
 * cached inverse filters from one call to the next, so one window must serve one channel group,
 * with chunks fed in time order. The detrend, taper and low-pass steps work in place and keep the
 * length, which lets the three axes be combined sample by sample.
 */
#include "stations/station_analysis.hpp"

#include <kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace quorvel::stations {

namespace {

constexpr double kWindowSeconds = 10.0;
// 0.98 of the 32-bit full scale 2147483647.
constexpr double kGeophoneClipCounts = 2104533974.06;
constexpr double kClipFraction = 0.98;
constexpr double kNearRangeFraction = 0.8;
// Floor for the response magnitude, as a fraction of its largest value over the spectrum.
constexpr double kWaterLevel = 0.001;
// The two Q values of a fourth-order Butterworth split into second-order sections, 1/(2 cos(pi/8))
// and 1/(2 cos(3 pi/8)); they only give that shape as a pair.
constexpr double kFirstSectionQ = 0.541196100146197;
constexpr double kSecondSectionQ = 1.306562964876377;
constexpr double kMaxCornerHz = 10.0;
// Keeps the corner below the Nyquist limit of 0.5 times the rate when the rate is low.
constexpr double kCornerFractionOfRate = 0.45;

using Complex = std::complex<double>;

// 1000 gives 1024, a power of two stays as it is, and 0 gives 1.
std::size_t next_power_of_two(std::size_t n) {
    std::size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

// One second-order recursive section, run forward only, so it delays the signal. It needs
// corner_hz below half the rate. The coefficients give a gain of exactly 1 at 0 Hz, so slow motion
// keeps its amplitude.
void lowpass_section(std::vector<double>& x, double rate_hz, double corner_hz, double q) {
    const double w = 2.0 * std::numbers::pi * corner_hz / rate_hz;
    const double cos_w = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cos_w) / 2.0;
    const double b1 = 1.0 - cos_w;
    // The history starts at zero, as if silence came before the window; the tapered start of the
    // input fits that.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& sample : x) {
        const double y = (b0 * sample + b1 * x1 + b0 * x2 + 2.0 * cos_w * y1 - (1.0 - alpha) * y2) / a0;
        x2 = x1;
        x1 = sample;
        y2 = y1;
        y1 = y;
        sample = y;
    }
}

// The acceleration response (counts per m/s^2) of one geophone axis at frequency f.
Complex acceleration_response(double f, const SensorResponse& response, double axis_gain) {
    // The last step divides by s, which is 0 here. A zero response also makes the filter drop the
    // constant offset.
    if (f == 0) return 0.0;
    const Complex s(0.0, 2.0 * std::numbers::pi * f);
    Complex denominator = 1.0;
    for (const Complex& pole : response.poles) denominator *= s - pole;
    // Two zeros at the origin over the poles give the response to velocity; dividing by s below
    // turns it into the response to acceleration. The sensitivity cancels there, so the scale
    // rests on normalization_factor and axis_gain.
    const Complex velocity = response.normalization_factor * response.sensitivity * s * s / denominator;
    return velocity / s * axis_gain / response.sensitivity;
}

bool chunk_has_non_finite(const WaveformChunk& chunk) {
    for (const auto* axis : {&chunk.vertical, &chunk.east_west, &chunk.north_south})
        for (double v : *axis)
            if (!std::isfinite(v)) return true;
    return false;
}

void append_chunk(AnalysisWindow& window, const WaveformChunk& chunk, std::size_t window_samples) {
    // This order is the axis index used throughout: k picks the queue and also the gain of the
    // same axis.
    const std::vector<double>* axes[3] = {&chunk.vertical, &chunk.east_west, &chunk.north_south};
    for (std::size_t k = 0; k < 3; ++k) {
        auto& queue = window.axes[k];
        // A bad sample becomes 0 rather than being dropped, so the three axes stay aligned. The
        // hold set by the caller keeps such a window from being reported as ready.
        for (double v : *axes[k]) queue.push_back(std::isfinite(v) ? v : 0.0);
        while (queue.size() > window_samples) queue.pop_front();
    }
}

// Scans the whole window, not just the new chunk, so one large sample counts until it is pushed
// out of the queue.
bool window_reaches(const AnalysisWindow& window, double threshold) {
    for (const auto& queue : window.axes)
        for (double v : queue)
            if (std::abs(v) >= threshold) return true;
    return false;
}

double raw_peak_mm_s(const AnalysisWindow& window, const SensorResponse& response) {
    double peak = 0;
    // Counts over gain give m/s, then mm/s: 5000 counts at a gain of 1000000 is 5 mm/s. The offset
    // is still included, and an empty window gives 0.
    for (std::size_t k = 0; k < 3; ++k)
        for (double v : window.axes[k]) peak = std::max(peak, std::abs(v) / response.geophone_gains[k] * 1000.0);
    return peak;
}

// Detrended, mean removed, tapered copy of one axis.
std::vector<double> prepared_axis(const std::deque<double>& queue) {
    std::vector<double> x(queue.begin(), queue.end());
    detrend_linear(x);
    double mean = 0;
    for (double v : x) mean += v;
    // Needs at least one sample. The detrend has already centred longer inputs, so this pass
    // mainly removes rounding residue; it must come before the taper, which would otherwise shape
    // an offset into a false slow pulse.
    mean /= static_cast<double>(x.size());
    for (double& v : x) v -= mean;
    taper_cosine_ends(x);
    return x;
}

}  // namespace

// Division by one axis's response in the frequency domain, with its water level:
// each bin is multiplied by conj(H) / (|H| * max(|H|, 0.001 * max |H|)).
class DeconvolutionFilter {
public:
    DeconvolutionFilter(std::size_t n, double rate_hz, const SensorResponse& response, std::size_t axis,
                        GroundMotion motion)
        : n_(n), m_(next_power_of_two(n)), forward_(m_, false), inverse_(m_, true), weights_(m_) {
        double h_max = 0;
        for (std::size_t j = 0; j < m_; ++j) {
            // Bins above the middle stand for negative frequencies. With m_ 1024 at 100 Hz, bin
            // 512 is 50 Hz and bin 1023 is -1, about -0.098 Hz.
            const double bin = static_cast<double>(j) - (j > m_ / 2 ? static_cast<double>(m_) : 0.0);
            const double f = bin * rate_hz / static_cast<double>(m_);
            weights_[j] = acceleration_response(f, response, response.geophone_gains[axis]);
            // Multiplying the acceleration response by i times the angular frequency gives the
            // velocity response, so the same division then yields velocity.
            if (motion == GroundMotion::velocity) weights_[j] *= Complex(0.0, 2.0 * std::numbers::pi * f);
            h_max = std::max(h_max, std::abs(weights_[j]));
        }
        // Needs the maximum over all bins, hence the second loop. With a maximum of 2 the level is
        // 0.002, so a bin of magnitude 0.001 is amplified 500 times instead of 1000, with its
        // phase still fully corrected.
        const double level = kWaterLevel * h_max;
        for (auto& h : weights_) {
            const double magnitude = std::abs(h);
            h = magnitude == 0 ? Complex(0.0) : std::conj(h) / (magnitude * std::max(magnitude, level));
        }
    }

    // x must hold at least n_ samples. The rest of input stays zero as padding up to m_, and that
    // tail is cut off again at the end.
    std::vector<double> apply(const std::vector<double>& x) const {
        std::vector<Complex> input(m_);
        for (std::size_t i = 0; i < n_; ++i) input[i] = x[i];
        std::vector<Complex> spectrum(m_);
        forward_.transform(input.data(), spectrum.data());
        for (std::size_t j = 0; j < m_; ++j) spectrum[j] *= weights_[j];
        inverse_.transform(spectrum.data(), input.data());
        std::vector<double> out(n_);
        // kissfft leaves the inverse unscaled, so the division by m_ restores the amplitude.
        for (std::size_t i = 0; i < n_; ++i) out[i] = input[i].real() / static_cast<double>(m_);
        return out;
    }

private:
    std::size_t n_;
    // Must stay declared before the transforms and weights_, which take their size from it during
    // construction.
    std::size_t m_;
    kissfft<double> forward_;
    kissfft<double> inverse_;
    std::vector<Complex> weights_;
};

// Declared in the header and held by AnalysisWindow, so it has to stay outside the anonymous
// namespace.
struct DeconvolutionCache {
    std::size_t n = 0;
    double rate_hz = 0;
    SensorResponse response;
    std::vector<DeconvolutionFilter> filters;  // per axis: acceleration, velocity

    // Compares everything the weights depend on. A new input to acceleration_response must be
    // added here too, or a stale filter would be reused.
    bool fits(std::size_t length, double rate, const SensorResponse& sensor) const {
        return n == length && rate_hz == rate && response.poles == sensor.poles &&
               response.sensitivity == sensor.sensitivity &&
               response.normalization_factor == sensor.normalization_factor &&
               response.geophone_gains == sensor.geophone_gains;
    }
};

namespace {

// The returned reference points into the window's cache and lasts until the next rebuild.
const DeconvolutionCache& deconvolution_for(AnalysisWindow& window, std::size_t n, double rate_hz,
                                            const SensorResponse& response) {
    if (!window.deconvolution || !window.deconvolution->fits(n, rate_hz, response)) {
        auto cache = std::make_shared<DeconvolutionCache>();
        cache->n = n;
        cache->rate_hz = rate_hz;
        cache->response = response;
        // Fills six filters in a fixed order: acceleration of axis k at index 2k, velocity at 2k +
        // 1. The caller relies on these positions.
        for (std::size_t k = 0; k < 3; ++k) {
            cache->filters.emplace_back(n, rate_hz, response, k, GroundMotion::acceleration);
            cache->filters.emplace_back(n, rate_hz, response, k, GroundMotion::velocity);
        }
        window.deconvolution = std::move(cache);
    }
    return *window.deconvolution;
}

}  // namespace

const char* result_state_text(ResultState state) {
    switch (state) {
        case ResultState::ready: return "ready";
        case ResultState::warming_up: return "warmingUp";
        case ResultState::invalid: return "invalid";
        case ResultState::clipped: return "clipped";
        case ResultState::uncalibrated: return "uncalibrated";
    }
    return "invalid";
}

void detrend_linear(std::vector<double>& x) {
    const std::size_t n = x.size();
    // A single sample would make the denominator below 0.
    if (n < 2) return;
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    // Measuring time from the centre makes the times sum to zero, so slope and mean can be found
    // separately. For 1, 2, 6 the mean is 3 and the slope 5 / 2 = 2.5, leaving 0.5, -1, 0.5.
    const double centre = static_cast<double>(n - 1) / 2.0;
    double numerator = 0, denominator = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) - centre;
        numerator += (x[i] - mean) * t;
        denominator += t * t;
    }
    const double slope = numerator / denominator;
    for (std::size_t i = 0; i < n; ++i) x[i] -= (static_cast<double>(i) - centre) * slope + mean;
}

void taper_cosine_ends(std::vector<double>& x) {
    const std::size_t n = x.size();
    // 5 % of the length at each end: 1000 samples give 50, with weight 0 at the outermost sample
    // and 0.5 at j = 25. Up to 9 samples round to 0 and are left untouched.
    const std::size_t m = round_half_up(0.05 * static_cast<double>(n));
    if (m == 0 || n <= 1) return;
    const std::size_t end = std::min(n / 2, m);
    for (std::size_t j = 0; j < end; ++j) {
        const double weight = 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(j) / static_cast<double>(m)));
        x[j] *= weight;
        x[n - 1 - j] *= weight;
    }
}

void lowpass_butterworth4(std::vector<double>& samples, double rate_hz, double corner_hz) {
    lowpass_section(samples, rate_hz, corner_hz, kFirstSectionQ);
    lowpass_section(samples, rate_hz, corner_hz, kSecondSectionQ);
}

std::vector<double> deconvolve_geophone(const std::vector<double>& prepared, double rate_hz,
                                        const SensorResponse& response, std::size_t axis, GroundMotion motion) {
    // Builds the filter anew on each call and keeps nothing; the analysis below goes through the
    // window's cache instead.
    return DeconvolutionFilter(prepared.size(), rate_hz, response, axis, motion).apply(prepared);
}

MeasurementResult compute_station_intensity(AnalysisWindow& window, const WaveformChunk& chunk,
                                            const SensorResponse& response, bool accelerometer_group) {
    const std::uint32_t rate = chunk.sample_rate_hz;
    const std::size_t window_samples = static_cast<std::size_t>(kWindowSeconds * rate);
    const double end_ms = chunk.start_ms + 1000.0;
    MeasurementResult result;
    result.end_ms = end_ms;
    result.sample_rate_hz = rate;

    // Samples from both sides of a gap or a rate change must not share one window. The hold times
    // are kept, so a reset does not end a hold early.
    if (chunk.reset || window.sample_rate_hz != rate) {
        for (auto& queue : window.axes) queue.clear();
        window.sample_rate_hz = rate;
    }
    // A bad chunk ending at 5000 holds until 15000. By the result ending at 15000, ten later
    // chunks have pushed its zero-filled samples out.
    if (chunk_has_non_finite(chunk)) window.invalid_until_ms = end_ms + kQualityHoldMs;
    append_chunk(window, chunk, window_samples);

    const bool has_accelerometer = response.accelerometer.has_value();
    bool clipped = end_ms < window.clip_until_ms;
    if (!accelerometer_group)
        clipped = clipped || window_reaches(window, kGeophoneClipCounts);
    else if (has_accelerometer)
        clipped = clipped || window_reaches(window, kClipFraction * response.accelerometer->full_scale_counts);

    double peak_mm_s = 0;
    const double near_range_mm_s = kNearRangeFraction * response.geophone_range_mm_s;
    // Done before the early returns, so invalid, clipped and warming-up results of the geophone
    // still carry a peak and the limited flag.
    if (!accelerometer_group) {
        peak_mm_s = raw_peak_mm_s(window, response);
        result.limited = clipped || (response.geophone_has_range_limit && peak_mm_s >= near_range_mm_s);
        result.peak_mm_s = peak_mm_s;
    }

    // The order of these checks decides which state wins when several apply: invalid, clipped,
    // warming up, then uncalibrated.
    if (end_ms < window.invalid_until_ms) {
        result.state = ResultState::invalid;
        return result;
    }
    if (clipped) {
        result.state = ResultState::clipped;
        return result;
    }
    for (const auto& queue : window.axes) {
        if (queue.size() != window_samples) {
            result.state = ResultState::warming_up;
            return result;
        }
    }
    if (accelerometer_group && !has_accelerometer) {
        result.state = ResultState::uncalibrated;
        return result;
    }

    // 100 Hz gives 10 Hz, while 20 Hz gives 9 Hz.
    const double corner_hz = std::min(kCornerFractionOfRate * rate, kMaxCornerHz);
    std::vector<double> acceleration[3];
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<double> x = prepared_axis(window.axes[k]);
        if (accelerometer_group) {
            // 1 m/s^2 is 100 gal, so a gain of 50000 counts per m/s^2 turns 1000 counts into 2
            // gal.
            const double scale = 100.0 / response.accelerometer->gains[k];
            for (double& v : x) v *= scale;
        } else {
            const auto& cache = deconvolution_for(window, window_samples, rate, response);
            // Velocity has to be taken first, because the next step overwrites x with
            // acceleration. The peak only grows from the raw one, and the velocity series is not
            // low-passed.
            for (double v : cache.filters[2 * k + 1].apply(x)) peak_mm_s = std::max(peak_mm_s, std::abs(v) * 1000.0);
            x = cache.filters[2 * k].apply(x);
            for (double& v : x) v *= 100.0;
        }
        lowpass_butterworth4(x, rate, corner_hz);
        acceleration[k] = std::move(x);
    }
    if (!accelerometer_group) {
        result.peak_mm_s = peak_mm_s;
        // The deconvolved peak can pass the limit where the raw one did not; a flag already set
        // stays set.
        if (response.geophone_has_range_limit && peak_mm_s >= near_range_mm_s) result.limited = true;
    }

    double pga = 0;
    for (std::size_t i = 0; i < window_samples; ++i) {
        const double a0 = acceleration[0][i], a1 = acceleration[1][i], a2 = acceleration[2][i];
        // std::max would silently pass over a NaN, so it has to be caught before the comparison.
        // The peak velocity is already stored and stays in the invalid result.
        if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(a2)) {
            result.state = ResultState::invalid;
            return result;
        }
        // Combines the axes at the same instant: 3, 4 and 0 gal give 5. The largest value of each
        // axis may fall at different times and must not be combined.
        pga = std::max(pga, std::sqrt(a0 * a0 + a1 * a1 + a2 * a2));
    }
    result.pga_gal = pga;
    result.state = ResultState::ready;
    return result;
}

}  // namespace quorvel::stations
