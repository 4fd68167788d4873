// The real desktop program under a virtual display with a synthetic replay
// package handed to its main page: imported once, kept across a restart of the
// program, and played, its miniSEED resource measured by the back end's own
// decoder into the station frames of "qwr-mseed-<id>". A synthetic Wenchuan
// package, imported on the first run, is started and unloaded from the real
// settings window's library. The package, its
// waveforms (packed as Steim-2 records) and its station response are all made
// here; nothing stands for a real recording.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/release_host.hpp"
#include "fakes/seedlink_server.hpp"
#include "fakes/station_inventory.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const replay_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const replay_desktop_program = nullptr;
#endif

constexpr const char* kScenario = "synthetic-mseed";
constexpr const char* kLabel = "合成 miniSEED 回放";
constexpr const char* kWenchuanLabel = "汶川合成测试场景";
constexpr std::int64_t kStartMs = 1'797'253'500'000;

// Twenty seconds of a 2 Hz sine on the geophone's three channels.
std::string waveform_bytes() {
    std::string bytes;
    const std::vector<std::string> channels = {"EHZ", "EHE", "EHN"};
    for (int s = 0; s < 20; ++s) {
        const std::int64_t second = kStartMs + s * 1000;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<std::int32_t> samples(100);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const double t = static_cast<double>(second) / 1000.0 + static_cast<double>(i) / 100.0;
                samples[i] = static_cast<std::int32_t>(std::lround(400.0 * std::sin(2.0 * M_PI * 2.0 * t + static_cast<double>(c))));
            }
            const auto record = test::pack_steim2_record("AM", "R1234", "00", channels[c], second, 100.0, samples);
            bytes.append(record.begin(), record.end());
        }
    }
    return bytes;
}

// The container around a manifest: its entries are `files`, stored raw, in order.
std::string qwr_file(json manifest, const std::vector<std::pair<std::string, std::string>>& files) {
    json entries = json::array();
    std::string body;
    for (const auto& [path, data] : files) {
        entries.push_back({{"path", path}, {"offset", body.size()}, {"size", data.size()}, {"storedSize", data.size()},
                           {"encoding", "raw"}, {"sha256", test::sha256_hex_of(data)}});
        body += data;
    }
    manifest["entries"] = entries;
    const std::string text = manifest.dump();
    std::string file = "QWRPKG1\n";
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    return file + text + body;
}

// A version 1 Wenchuan package: one absolutely timed station whose 12 s of
// 100 ms envelopes rise to 40 gal, and no alignment material.
std::string wenchuan_package() {
    std::string envelopes;
    for (int k = 0; k < 120; ++k) {
        const float high = k < 30 ? 0.5F : static_cast<float>(40.0 * std::exp(-(k - 30) / 40.0));
        for (const float value : {-high, high}) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (int i = 0; i < 4; ++i) envelopes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        }
    }
    const json channel = {{"component", "UD"}, {"file", "raw-0.txt"}, {"recordId", "base-0"}, {"dt", 0.01}, {"samples", 1200},
                          {"binCount", 120}, {"byteOffset", 0}, {"startAt", "2026-01-01T00:00:01.000Z"},
                          {"actualStartAt", "2026-01-01T00:00:01.000Z"}, {"timingBasis", "absolute_observed"},
                          {"eligibleForIndependentHyp", true}, {"pickQuality", "A"}, {"pickReviewStatus", "accepted"},
                          {"pickTime", nullptr}, {"pickAvailableAt", nullptr}, {"syncStatus", "confirmed"}};
    const json station = {{"ordinal", 99}, {"stationInstanceId", "st-99"}, {"name", "合成甲站"}, {"code", "A99"},
                          {"recordCodes", {"A99"}}, {"latitude", 31.4}, {"longitude", 103.9}, {"coordinateQuality", "coarse"},
                          {"sourceCrs", "WGS84"}, {"coordinateVersion", 1}, {"allowedForTimingAlignment", true},
                          {"allowedForHypReplay", true}, {"channels", json::array({channel})}};
    const json scene = {{"version", 2},
                        {"binSeconds", 0.1},
                        {"startAt", "2026-01-01T00:00:00.000Z"},
                        {"originAt", "2026-01-01T00:00:03.000Z"},
                        {"scenario", {{"missing_data", "no_data"}, {"transport_delay_s", 0}}},
                        {"reconstructionLabel", "合成重建 · 测试"},
                        {"envelopeSha256", test::sha256_hex_of(envelopes)},
                        {"manifestSha256", "fixture-scene-v2"},
                        {"catalogue", json::array()},
                        {"stations", json::array({station})},
                        {"alignedStationCount", 0},
                        {"alignedChannelCount", 0},
                        {"alignmentWarning", ""}};
    return qwr_file({{"format", "quorvel-replay"}, {"version", 1}, {"scenario", "wenchuan-2008"}, {"label", kWenchuanLabel}},
                    {{"scene.json", scene.dump()}, {"envelopes.bin", envelopes}});
}

// A version 2 package of raw entries: one miniSEED resource and its timeline.
std::string replay_package() {
    test::StationInventory inventory;
    const json station = {{"id", "R1234"}, {"name", "合成台站 R1234"}, {"latitude", 35.68}, {"longitude", 139.77},
                          {"network", "AM"}, {"station", "R1234"}, {"location", "00"}};
    const json timeline = {{"version", 1},
                           {"startAt", kStartMs},
                           {"endAt", kStartMs + 120'000},
                           {"events", json::array({{{"kind", "stations"}, {"at", kStartMs}, {"resource", "r1234"}, {"path", "stations/r1234.mseed"}}})}};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"stations/r1234.json", station.dump()},
        {"stations/r1234.xml", inventory.xml()},
        {"stations/r1234.mseed", waveform_bytes()},
        {"timeline.json", timeline.dump()},
    };
    const json manifest = {
        {"format", "quorvel-replay"},
        {"version", 2},
        {"scenario", kScenario},
        {"label", kLabel},
        {"contents",
         {{"eew", json::array()},
          {"stations", json::array({{{"id", "r1234"}, {"format", "mseed/2"}, {"source", "合成波形"},
                                     {"paths", {"stations/r1234.json", "stations/r1234.xml", "stations/r1234.mseed"}}}})},
          {"timeline", json::array({{{"id", "timeline"}, {"format", "qwr-timeline/1"}, {"source", "合成"}, {"paths", {"timeline.json"}}}})},
          {"earthquakes", json::array()}}}};
    return qwr_file(manifest, files);
}

TEST(DesktopReplay, AnImportedPackageSurvivesARestartAndItsMiniSeedDecodesInTheBackEnd) {
    if (!replay_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = replay_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "replay.jsonl";
    const fs::path fixture = work.path() / "fixture.qwr";
    const fs::path wenchuan = work.path() / "wenchuan.qwr";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    test::write_file(fixture, replay_package());
    test::write_file(wenchuan, wenchuan_package());
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_REPLAY", report.string()}, {"QUORVEL_SELF_TEST_REPLAY_FIXTURE", fixture.string()},
         {"QUORVEL_SELF_TEST_REPLAY_SCENARIO", kScenario}, {"QUORVEL_SELF_TEST_REPLAY_WENCHUAN", wenchuan.string()}});
    // The same profile twice: the second run starts from what the first stored.
    test::write_file(script, prelude + test::desktop_program_run(program, results) + test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script, 480);
    ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");
    EXPECT_EQ(test::read_file(results), "program=0\nprogram=0\n")
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 2u) << test::read_file(work.path() / "program.err");
    RecordProperty("first", lines[0].dump());
    RecordProperty("second", lines[1].dump());
    const json stored = json::array({{{"scenario", kScenario}, {"label", kLabel}, {"size", fs::file_size(fixture)}}});

    // First run: nothing stored; the fixture imported as a user's file.
    const json& first = lines[0]["payload"];
    EXPECT_EQ(lines[0]["window"], "main");
    EXPECT_EQ(first["before"].dump(), "[]");
    EXPECT_EQ(first["imported"].dump(), json({{"scenario", kScenario}, {"label", kLabel}}).dump());
    EXPECT_EQ(first["after"].dump(), stored.dump());

    // First run: the Wenchuan package, imported, started by the real settings
    // window's "开始回放": the main window shows its scene; "卸载资料" there ends
    // the scene, and the package is gone.
    const json& scene = first["wenchuan"];
    ASSERT_TRUE(scene.is_object()) << first.dump();
    EXPECT_EQ(scene["imported"].dump(), json({{"scenario", "wenchuan-2008"}, {"label", kWenchuanLabel}}).dump());
    EXPECT_EQ(scene["shown"]["hash"], "#/disasters/earthquake");
    EXPECT_EQ(scene["shown"]["title"], "汶川 · 历史架空重现");
    EXPECT_EQ(scene["shown"]["mode"], "wenchuan");
    ASSERT_GE(scene["shown"]["lines"].size(), 2u) << scene.dump();
    EXPECT_EQ(scene["shown"]["lines"][1], "真实波形 + 模型重建时间轴 + 架空定位结果");
    EXPECT_EQ(scene["notices"].dump(), json::array({"正在停止回放并卸载资料…", std::string("已卸载：") + kWenchuanLabel}).dump());
    EXPECT_EQ(scene["after"].dump(), json({{"panels", 0}, {"mode", "live"}}).dump());
    EXPECT_EQ(scene["list"].dump(), stored.dump());

    // Second run: the package is there from the start; nothing imported again.
    const json& second = lines[1]["payload"];
    EXPECT_EQ(second["before"].dump(), stored.dump());
    EXPECT_TRUE(second["imported"].is_null()) << second.dump();
    EXPECT_TRUE(second["wenchuan"].is_null()) << second.dump();

    // Both runs: the miniSEED resource measured by the back end into one station's frames.
    for (const json* run : {&first, &second}) {
        const json& decoded = (*run)["decoded"];
        ASSERT_TRUE(decoded.contains("frames")) << decoded.dump();
        EXPECT_GE(decoded["frames"].get<int>(), 5) << decoded.dump();
        EXPECT_EQ(decoded["ids"].dump(), R"(["qwr-mseed-R1234"])");
        EXPECT_GE(decoded["withPga"].get<int>(), 1) << decoded.dump();
        EXPECT_EQ(decoded["first"]["title"], "合成台站 R1234");
        EXPECT_EQ(decoded["first"]["kind"], "qwr-miniseed");
        EXPECT_TRUE(decoded["inRange"].get<bool>());
    }
    EXPECT_EQ(first["decoded"].dump(), second["decoded"].dump());
}

}  // namespace
}  // namespace quorvel
