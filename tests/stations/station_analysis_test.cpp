// The ten-second window analysis: its transforms, its states and holds, and the
// acceleration of a designed signal, checked against an independent numpy/scipy
// computation of the same chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "build_paths.hpp"
#include "station_signals.hpp"
#include "stations/station_analysis.hpp"

namespace quorvel::stations {
namespace {

using namespace quorvel::stations::testing;

// Feeds one-second chunks of synthetic three-axis counts to compute_station_intensity and checks
// the states, peak velocities and accelerations that come back. A test builds its chunks with
// chunk_at and passes them in order to one AnalysisWindow, which carries samples from call to
// call, so a result depends on the chunks before it. The single transforms are checked first on
// plain vectors. The whole chain then runs on a signal of known acceleration, against a Python
// script, and with non-finite, clipping and constant samples.
constexpr std::uint32_t kRate = 100;

// Sample i of chunk n is taken at n + i / rate seconds, so consecutive chunks join into one
// unbroken signal: at 100 Hz chunk 3 ends at t = 3.99 and chunk 4 begins at 4.00. Axis 0 is
// vertical, 1 east-west and 2 north-south, the same order in which the tests index window.axes.
WaveformChunk chunk_at(std::size_t second, const std::function<double(std::size_t axis, double t)>& signal,
                       std::uint32_t rate = kRate) {
    WaveformChunk chunk;
    chunk.start_ms = 1.0e12 + 1000.0 * static_cast<double>(second);
    chunk.sample_rate_hz = rate;
    std::vector<double>* axes[3] = {&chunk.vertical, &chunk.east_west, &chunk.north_south};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::uint32_t i = 0; i < rate; ++i)
            axes[k]->push_back(signal(k, static_cast<double>(second) + static_cast<double>(i) / rate));
    return chunk;
}

// Vertical 2 Hz, 50 gal through the geophone; the horizontal axes at rest.
double designed_signal(std::size_t axis, double t) {
    // Static, so the response is built on the first call and not again for each of the 100 samples
    // per axis and chunk. The amplitude 0.5 is in m/s², which is 50 gal.
    static const SensorResponse response = geophone_response();
    return axis == 0 ? geophone_counts(response, 0.5, 2.0, t) : 0.0;
}

TEST(StationAnalysis, TransformsMatchTheirDefinitions) {
    std::vector<double> line;
    for (int i = 0; i < 50; ++i) line.push_back(3.0 * i - 7.0);
    detrend_linear(line);
    for (double v : line) EXPECT_NEAR(v, 0.0, 1e-12);
    // One sample has no slope to fit; it must come back unchanged, not as zero.
    std::vector<double> single{5.0};
    detrend_linear(single);
    EXPECT_EQ(single, std::vector<double>{5.0});

    std::vector<double> ones(30, 1.0);  // m = round(1.5) = 2: weights 0, 0.5
    taper_cosine_ends(ones);
    EXPECT_EQ(ones[0], 0.0);
    EXPECT_DOUBLE_EQ(ones[1], 0.5);
    EXPECT_EQ(ones[2], 1.0);
    EXPECT_DOUBLE_EQ(ones[28], 0.5);
    EXPECT_EQ(ones[29], 0.0);
    std::vector<double> few(9, 1.0);  // m = round(0.45) = 0: untouched
    taper_cosine_ends(few);
    EXPECT_EQ(few, std::vector<double>(9, 1.0));

    std::vector<double> step(2000, 1.0);  // unity gain at rest, no overshoot past the Butterworth's
    // 2000 samples at 100 Hz last 20 s, long enough for the start-up transient of a 10 Hz low-pass
    // to die out before the last sample is compared with 1.
    lowpass_butterworth4(step, 100.0, 10.0);
    EXPECT_NEAR(step.back(), 1.0, 1e-9);
    // A fourth-order Butterworth overshoots a step by about 11 percent, hence a bound of 1.12 and
    // not 1.
    EXPECT_LT(*std::max_element(step.begin(), step.end()), 1.12);
}

TEST(StationAnalysis, WarmsUpForNineChunksThenMeasuresTheDesignedSignal) {
    const SensorResponse response = geophone_response();
    AnalysisWindow window;
    for (std::size_t second = 0; second < 15; ++second) {
        const auto result = compute_station_intensity(window, chunk_at(second, designed_signal), response, false);
        EXPECT_EQ(result.end_ms, 1.0e12 + 1000.0 * static_cast<double>(second + 1));
        ASSERT_TRUE(result.peak_mm_s);
        EXPECT_FALSE(result.limited);
        // Seconds 0 to 8 bring nine chunks; the tenth, second 9, completes the ten-second window
        // and gives the first acceleration. The peak velocity does not wait for that, so it is
        // asserted above for every chunk.
        if (second < 9) {
            EXPECT_EQ(result.state, ResultState::warming_up) << second;
            EXPECT_FALSE(result.pga_gal);
            continue;
        }
        ASSERT_EQ(result.state, ResultState::ready) << second;
        EXPECT_NEAR(*result.pga_gal, 50.0, 1.0) << second;
        // The velocity of 50 gal at 2 Hz peaks at 0.5 / (4 pi) m/s; the velocity is
        // not low-pass filtered, so the taper's edges may only add to it.
        EXPECT_GT(*result.peak_mm_s, 0.98 * 500.0 / (4.0 * std::numbers::pi)) << second;
    }
}

TEST(StationAnalysis, MatchesAnIndependentNumpyComputation) {
    const std::filesystem::path python = "/usr/bin/python3";
    // The path is tested first, so the shell command does not run when there is no interpreter.
    // The second test catches a Python that lacks the two modules.
    if (!std::filesystem::exists(python) ||
        std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with numpy and scipy is not installed";
    SensorResponse response = geophone_response();
    // Three different gains and a normalization other than 1 make a swapped axis or a forgotten
    // factor change the result.
    response.geophone_gains = {1.0e9, 8.0e8, 1.2e9};
    response.normalization_factor = 1.3;
    AnalysisWindow window;
    MeasurementResult result;
    for (std::size_t second = 0; second < 12; ++second)
        result = compute_station_intensity(window,
                                           chunk_at(second,
                                                    [&](std::size_t axis, double t) {
                                                        // Each axis gets its own amplitude and frequency:
                                                        // 0.3 at 1.0 Hz, 0.4 at 2.7 Hz and 0.5 at 4.4 Hz.
                                                        // The added sine, about 5.9 Hz times axis + 1, and
                                                        // the drift of 40000 counts per second give the
                                                        // filter and the detrending something to act on.
                                                        return geophone_counts(response, 0.3 + 0.1 * axis,
                                                                               1.0 + 1.7 * axis, t) +
                                                               1e5 * std::sin(37.0 * t * (axis + 1)) + 4e4 * t;
                                                    }),
                                           response, false);
    ASSERT_EQ(result.state, ResultState::ready);

    // Every inner list is a pair that starts with a string, so nlohmann builds an object here, not
    // an array.
    nlohmann::json description = {{"rate", kRate},
                           {"sensitivity", response.sensitivity},
                           {"normalization", response.normalization_factor},
                           {"gains", response.geophone_gains}};
    // The missing key starts as null and push_back turns it into an array; each pole becomes a
    // pair of real and imaginary part.
    for (const auto& pole : response.poles) description["poles"].push_back({pole.real(), pole.imag()});
    // The script receives the stored counts, not the computed acceleration, so it has to repeat
    // the whole chain itself.
    for (const auto& axis : window.axes) description["axes"].push_back(std::vector<double>(axis.begin(), axis.end()));
    // The clock ticks in the name keep runs from sharing a folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quorvel-chain-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. dump() writes doubles with enough digits to read back the same value, which
    // a tolerance of 1e-9 needs.
    std::ofstream(folder / "window.json") << description.dump();
    const std::string command = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) +
                                "/tests/stations/station_chain.py " + (folder / "window.json").string() + " > " +
                                (folder / "pga.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // If the script printed no number, this stays 0 and the ratio below is not finite, so the
    // comparison fails.
    double expected = 0;
    std::ifstream(folder / "pga.txt") >> expected;
    std::filesystem::remove_all(folder);
    // Dividing makes the tolerance relative: one part in 1e9, whatever the size of the
    // acceleration.
    EXPECT_NEAR(*result.pga_gal / expected, 1.0, 1e-9) << *result.pga_gal << " against " << expected;
}

TEST(StationAnalysis, HoldsAndStatesOfTheWindow) {
    // A sine of 1000 counts stays far below the clip levels used here, so a change of state comes
    // from the one bad sample.
    const auto quiet = [](std::size_t, double t) { return 1000.0 * std::sin(20.0 * t); };
    struct Case {
        const char* name;
        SensorResponse response;
        bool accelerometer_group;
        std::size_t bad_second;  // the second that carries `bad_value` on its first east-west sample
        double bad_value;
        std::vector<std::pair<std::size_t, ResultState>> expected;  // second -> state
        bool limited_at_bad_second;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bad sample arrives with second 11 and stays in the ten-second window through second 20,
    // so a held state ends at 21. The geophone clip level is tested from both sides,
    // -2104533974.06 against 2104533974.0, the first also showing that the sign does not matter.
    // Reaching the range limit sets the limited flag but leaves the state ready. Without
    // calibration, 40000 counts remain uncalibrated although they exceed 0.98 * 32767 = 32111.66,
    // and warming up still comes before uncalibrated.
    const Case cases[] = {
        {"NaN holds invalid for ten seconds", geophone_response(), false, 11, nan,
         {{10, ResultState::ready}, {11, ResultState::invalid}, {20, ResultState::invalid}, {21, ResultState::ready}},
         false},
        {"geophone clip level", geophone_response(), false, 11, -2104533974.06,
         {{11, ResultState::clipped}, {20, ResultState::clipped}, {21, ResultState::ready}},
         true},
        {"just below the clip level", geophone_response(), false, 11, 2104533974.0,
         {{11, ResultState::ready}}, false},
        {"range limit reached", geophone_response(true), false, 11, 0.020 * kGeophoneGain,
         {{11, ResultState::ready}}, true},
        {"no range limit", geophone_response(false), false, 11, 1.5e9, {{11, ResultState::ready}}, false},
        {"accelerometer clip level", geophone_response(false, true), true, 11, 0.98 * 32767,
         {{10, ResultState::ready}, {11, ResultState::clipped}, {21, ResultState::ready}}, false},
        {"accelerometer without calibration", geophone_response(), true, 11, 40000.0,
         {{8, ResultState::warming_up}, {9, ResultState::uncalibrated}, {11, ResultState::uncalibrated}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that no hold carries over from the previous one.
        AnalysisWindow window;
        for (std::size_t second = 0; second <= 21; ++second) {
            WaveformChunk chunk = chunk_at(second, quiet);
            // The sample is replaced after the chunk is built, so the other 299 samples keep the
            // quiet signal.
            if (second == c.bad_second) chunk.east_west[0] = c.bad_value;
            const auto result = compute_station_intensity(window, chunk, c.response, c.accelerometer_group);
            if (second == c.bad_second) {
                EXPECT_EQ(result.limited, c.limited_at_bad_second);
            }
            for (const auto& [at, state] : c.expected) {
                if (at == second) {
                    // Comparing the texts makes a failure print the state names.
                    EXPECT_EQ(result_state_text(result.state), result_state_text(state)) << second;
                }
            }
            // These two hold for every chunk of every case: an acceleration is present exactly
            // when the state is ready, and a peak velocity exactly when the group is not an
            // accelerometer, even while warming up or clipped.
            EXPECT_EQ(result.pga_gal.has_value(), result.state == ResultState::ready);
            EXPECT_EQ(result.peak_mm_s.has_value(), !c.accelerometer_group);
        }
    }
}

TEST(StationAnalysis, StoresANonFiniteSampleAsZeroAndGivesZeroForAConstant) {
    AnalysisWindow window;
    WaveformChunk chunk = chunk_at(0, [](std::size_t, double) { return 12345.0; });
    chunk.north_south[3] = std::numeric_limits<double>::infinity();
    compute_station_intensity(window, chunk, geophone_response(), false);
    // Sample 3 of the first chunk sits at index 3 of the window. The infinity is stored as 0,
    // while its neighbour keeps its 12345 counts.
    EXPECT_EQ(window.axes[2][3], 0.0);
    EXPECT_EQ(window.axes[2][4], 12345.0);

    AnalysisWindow still;
    MeasurementResult result;
    for (std::size_t second = 0; second < 10; ++second)
        result = compute_station_intensity(still, chunk_at(second, [](std::size_t, double) { return 5.0e6; }),
                                           geophone_response(false, true), true);
    ASSERT_EQ(result.state, ResultState::clipped);  // 5e6 counts exceed the accelerometer's full scale
    AnalysisWindow offset;
    for (std::size_t second = 0; second < 10; ++second)
        result = compute_station_intensity(offset, chunk_at(second, [](std::size_t, double) { return 7.0e6; }),
                                           geophone_response(), false);
    ASSERT_EQ(result.state, ResultState::ready);
    // 7e6 counts lie below the geophone clip level, so the window is ready; a constant has no
    // motion in it, and the acceleration must vanish whatever the offset.
    EXPECT_NEAR(*result.pga_gal, 0.0, 1e-9);
}

}  // namespace
}  // namespace quorvel::stations
