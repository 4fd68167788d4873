// The real desktop program under a virtual display, inside a private network
// where the fake speech service answers as the synthesis host, with live
// self-sensing and speech switched on. TREM's event stream (a local fake) sends
// a synthetic earthquake: 25 stations near Tokyo whose intensity rises at the
// P time of a source 40 km deep (the JMA2001 table of web/data) and 40 quiet
// stations far away. The back end's TREM reader, the main page's live
// self-sensing and the back end's estimator locate it; the earthquake page
// reads the report as its place and "で地震を検知。". Paused from the map's
// context menu, the page reads nothing more, though the stations go on rising
// and the event gets a later report worth reading again (a higher estimated
// intensity): the next request the speech service gets is the marker sample the
// page previews afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/dmdata_server.hpp"
#include "fakes/https_server.hpp"
#include "fakes/speech_server.hpp"
#include "fakes/test_ca.hpp"
#include "build_paths.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"
#include "trem_fixture.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const self_sensing_speech_program = QUORVEL_DESKTOP_PATH;
#else
const char* const self_sensing_speech_program = nullptr;
#endif

constexpr double kSourceLongitude = 139.7;
constexpr double kSourceLatitude = 35.6;
constexpr int kSourceDepthKm = 40;
constexpr double kMagnitude = 6.0;
constexpr double kRadians = M_PI / 180.0;
// Seconds of quiet frames between the page showing and the source breaking.
constexpr std::int64_t kQuietMs = 8'000;

struct Station {
    std::string id;
    double latitude;
    double longitude;
    std::optional<double> p_seconds;  // none for a station that stays quiet
    double peak_pga;
};

double surface_km(double lon1, double lat1, double lon2, double lat2) {
    const double d_lat = (lat2 - lat1) * kRadians, d_lon = (lon2 - lon1) * kRadians;
    const double a = std::pow(std::sin(d_lat / 2), 2) + std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) * std::pow(std::sin(d_lon / 2), 2);
    return 2 * 6371 * std::asin(std::sqrt(a));
}

// The P seconds of the table's 40 km rows (lines "P <t> S <t> <depth> <distance>"), by distance.
std::vector<std::pair<double, double>> p_times_at_source_depth() {
    std::istringstream in(test::read_file(fs::path(test::build_paths::source_dir) / "web/data/jma2001-travel-times.txt"));
    std::vector<std::pair<double, double>> rows;
    std::string p_mark, s_mark;
    double p = 0, s = 0;
    int depth = 0, distance = 0;
    while (in >> p_mark >> p >> s_mark >> s >> depth >> distance) {
        if (depth == kSourceDepthKm) rows.emplace_back(distance, p);
    }
    return rows;
}

double p_seconds(const std::vector<std::pair<double, double>>& rows, double distance_km) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].first >= distance_km) {
            const auto& [d0, t0] = rows[i - 1];
            const auto& [d1, t1] = rows[i];
            return t0 + (t1 - t0) * (distance_km - d0) / (d1 - d0);
        }
    }
    return rows.back().second;
}

double ordinary_pga(double distance_km) {
    return std::pow(10.0, 0.5 * kMagnitude + 0.0043 * kSourceDepthKm + 0.61 -
                              std::log10(distance_km + 0.0055 * std::pow(10.0, 0.5 * kMagnitude)) - 0.003 * distance_km);
}

// 25 stations within 0.9° of the source (a golden-angle spiral) and 40 quiet ones 3.2–4.4° away.
std::vector<Station> scene_stations() {
    const auto rows = p_times_at_source_depth();
    std::vector<Station> stations;
    const double cos_lat = std::cos(kSourceLatitude * kRadians);
    const auto place = [&](const std::string& id, double radius, double angle, bool shakes) {
        const double longitude = std::round((kSourceLongitude + radius * std::cos(angle) / cos_lat) * 1000) / 1000;
        const double latitude = std::round((kSourceLatitude + radius * std::sin(angle)) * 1000) / 1000;
        const double distance = surface_km(kSourceLongitude, kSourceLatitude, longitude, latitude);
        stations.push_back({id, latitude, longitude, shakes ? std::optional(p_seconds(rows, distance)) : std::nullopt,
                            ordinary_pga(std::hypot(distance, double{kSourceDepthKm}))});
    };
    for (int k = 0; k < 25; ++k) place("59" + std::to_string(1000 + k), 0.08 + 0.8 * k / 24.0, k * 137.5 * kRadians, true);
    for (int k = 0; k < 40; ++k) place("59" + std::to_string(2000 + k), 3.2 + 1.2 * (k % 5) / 4.0, k * 9 * kRadians, false);
    return stations;
}

// Quiet before the P time, then half a level a second up to 4, held there.
double intensity_at(const Station& station, double seconds_after_origin) {
    if (!station.p_seconds || seconds_after_origin < *station.p_seconds) return -1.0;
    return std::min(4.0, 1.0 + 0.5 * (seconds_after_origin - *station.p_seconds));
}

std::string station_list(const std::vector<Station>& stations) {
    std::string list = "id,lat,lon,net\n";
    for (const auto& station : stations) {
        list += station.id + "," + std::to_string(station.latitude) + "," + std::to_string(station.longitude) + ",SE-Net\n";
    }
    return list;
}

// One "trem.rts.v1" event: every station's reading `seconds` after the origin (quiet before it).
std::string trem_frame(const std::vector<Station>& stations, std::optional<double> seconds, std::int64_t ts) {
    json readings = json::object();
    for (const auto& station : stations) {
        const double intensity = seconds ? intensity_at(station, *seconds) : -1.0;
        const double pga = std::round(station.peak_pga * std::pow(10.0, (intensity - 4.0) / 2.0) * 1000) / 1000;
        readings[station.id] = {{"pga", pga}, {"i", std::round(intensity * 10) / 10}};
    }
    const json frame = {{"ts", ts}, {"source", "core-tw-1"}, {"stations", readings}};
    return "event: trem.rts.v1\r\ndata: " + base64_encode_standard(test::gzip_compress(frame.dump())) + "\r\n\r\n";
}

// The text a /synth request asks for.
std::string synth_text(const std::string& target) {
    const auto at = target.find("text=");
    if (at == std::string::npos) return {};
    std::string out;
    for (std::size_t i = at + 5; i < target.size() && target[i] != '&'; ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += target[i] == '+' ? ' ' : target[i];
        }
    }
    return out;
}

std::vector<std::string> synth_texts(test::FakeSpeechServer& speech) {
    std::vector<std::string> texts;
    for (const auto& request : speech.http().requests()) {
        if (request.path == "/synth") texts.push_back(synth_text(request.target));
    }
    return texts;
}

// The stages the page has reported so far (whole lines only: the program may be writing the next).
std::vector<std::string> stages(const fs::path& report) {
    std::vector<std::string> seen;
    if (!fs::exists(report)) return seen;
    const std::string text = test::read_file(report);
    std::size_t from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; from = end + 1, end = text.find('\n', from)) {
        const json line = json::parse(text.substr(from, end - from), nullptr, false);
        if (line.is_object() && line.value("kind", "") == "self-sensing-speech-stage") seen.push_back(line["payload"].value("stage", ""));
    }
    return seen;
}

bool has_stage(const fs::path& report, const std::string& stage) {
    const auto seen = stages(report);
    return std::find(seen.begin(), seen.end(), stage) != seen.end();
}

TEST(DesktopSelfSensingSpeech, ALocatedLiveReportIsReadByPlaceAndNothingMoreWhilePaused) {
    if (!self_sensing_speech_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = self_sensing_speech_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    if (!test::run_in_private_network("127.0.0.1 localhost speech.quorvel.com\n")) return;

    const auto certificate = test::TestCa::instance().issue({"speech.quorvel.com"});
    test::FakeSpeechServer speech({.certificate = certificate, .port = 443});
    // A tenth of a second of sound per segment.
    speech.http().route("/synth", test::FakeResponse{.headers = {{"Content-Type", "audio/wav"}}, .body = test::wav_file(800, 1)});

    const auto stations = scene_stations();
    test::FakeSseServer trem{test::kTremSsePath};
    test::FakeHttpServer resources;
    resources.route(test::kTremStationPath, test::FakeResponse{.body = station_list(stations)});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "self-sensing-speech.jsonl";
    test::seed_used_installation(home, json{{"schemaVersion", 3},
                                            {"ui",
                                             {{"srevHypEnabled", true},
                                              {"geologicalTts", {{"enabled", true}, {"rate", 1}}},
                                              {"soundEffectsEnabled", true},
                                              {"globalVolume", 80}}}});
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"trem-sse", json::array({trem.http().origin()})},
                          {"trem-resource", json::array({resources.origin()})},
                          {"tts-synth", "https://speech.quorvel.com"},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_SELF_SENSING_SPEECH", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}, {"https_proxy", ""},
         {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");

    std::atomic<bool> ended{false};
    int status = -1;
    std::thread session([&] {
        status = std::system(test::desktop_session_command(script).c_str());
        ended = true;
    });

    // TREM sends a frame each second, as the live service does. The source
    // breaks a few seconds after the page shows; the scene's clock stands still
    // from the first spoken request until the page is paused, then runs on.
    std::optional<std::int64_t> origin_at;
    bool frozen = false;
    double frozen_seconds = 0;
    std::optional<std::size_t> spoken_before_pause;
    std::int64_t held_ms = 0;
    while (!ended && !trem.wait_for_streams(1, 200ms)) {
    }
    while (!ended) {
        const std::int64_t now = test::unix_ms_now();
        if (!origin_at && has_stage(report, "page")) origin_at = now + kQuietMs;
        std::optional<double> seconds;
        if (origin_at) {
            const double running = static_cast<double>(now - *origin_at - held_ms) / 1000.0;
            if (!frozen && !spoken_before_pause && speech.http().request_count("/synth") > 0) {
                frozen = true;
                frozen_seconds = running;
            }
            if (frozen && has_stage(report, "paused")) {
                spoken_before_pause = speech.http().request_count("/synth");
                held_ms += static_cast<std::int64_t>((running - frozen_seconds) * 1000.0);
                frozen = false;
            }
            seconds = frozen ? frozen_seconds : static_cast<double>(now - *origin_at - held_ms) / 1000.0;
        }
        trem.send_raw(trem_frame(stations, seconds, now - 300));
        for (int i = 0; i < 10 && !ended; ++i) std::this_thread::sleep_for(100ms);
    }
    session.join();
    ASSERT_EQ(status, 0) << test::read_file(report) << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "self-sensing-speech") << test::read_file(report) << test::read_file(work.path() / "program.err");
    RecordProperty("report", line.dump());
    const json& payload = line["payload"];
    const auto texts = synth_texts(speech);
    std::string all;
    for (const auto& text : texts) all += text + "\n";
    RecordProperty("spoken", all);

    // The first report, located near the source, is read as its place and "で地震を検知。".
    const json& first = payload["first"];
    EXPECT_NEAR(first.value("latitude", 0.0), kSourceLatitude, 0.3) << payload.dump();
    EXPECT_NEAR(first.value("longitude", 0.0), kSourceLongitude, 0.3) << payload.dump();
    const std::string place = first.value("place", "");
    ASSERT_FALSE(place.empty()) << payload.dump();
    ASSERT_FALSE(texts.empty());
    // The place of a located report read in Japanese ("東京都２３区" as
    // "とうきょう都２３区"): the same last character. The report read first may
    // be an earlier estimate than the newest, named after another place.
    const auto detected = texts.front().find("で地震を検知。");
    ASSERT_NE(detected, std::string::npos) << all;
    ASSERT_GT(detected, 0u) << all;
    const auto last_character = [](const std::string& text) {
        std::size_t at = text.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        return text.substr(at);
    };
    std::set<std::string> place_endings;
    for (const auto& named : first.value("places", json::array())) place_endings.insert(last_character(named.get<std::string>()));
    EXPECT_TRUE(place_endings.count(last_character(texts.front().substr(0, detected))) > 0) << first.dump() << "\n" << all;

    // Paused: a later report came in and nothing was read until the marker sample.
    ASSERT_TRUE(spoken_before_pause.has_value()) << all;
    const json& paused = payload["paused"];
    const json& later = payload["later"];
    EXPECT_GT(later.value("number", 0), paused.value("number", 0)) << payload.dump();
    EXPECT_NE(later["intensity"], paused["intensity"]) << payload.dump();
    EXPECT_FALSE(later["intensity"].is_null()) << payload.dump();
    EXPECT_TRUE(payload.value("quietWhilePaused", false)) << payload.dump();
    EXPECT_TRUE(payload.value("stillPaused", false)) << payload.dump();
    ASSERT_GT(texts.size(), *spoken_before_pause) << all;
    EXPECT_EQ(texts[*spoken_before_pause].rfind("これはテスト放送です。", 0), 0u) << all;
    for (std::size_t i = *spoken_before_pause; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].find("で地震を検知"), std::string::npos) << i << "\n" << all;
        EXPECT_EQ(texts[i].find("推定最大"), std::string::npos) << i << "\n" << all;
    }
}

}  // namespace
}  // namespace quorvel
