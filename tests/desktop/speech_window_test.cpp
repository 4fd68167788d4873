// The real desktop program under a virtual display, inside a private network
// where the fake speech service answers as the scratch synthesis host: the
// settings window turns speech on and previews the warning sample; the main
// page synthesises it through the back end (Japanese, female voice), plays the
// chunks in order from blob URLs, and stops at once when the sound goes off.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/dmdata_server.hpp"
#include "fakes/speech_server.hpp"
#include "fakes/test_ca.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const speech_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const speech_desktop_program = nullptr;
#endif

constexpr const char* kSample = "これはテスト放送です。緊急地震速報。みやぎ県では、強い揺れに警戒してください！";
// Milliseconds (page clock) from switching the sound off to the chunk falling silent: at once, not at its end.
constexpr double kStopWithinMs = 250;

json speech_report(const fs::path& file) {
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        json parsed = json::parse(line);
        if (parsed.value("kind", "") == "speech") return parsed;
    }
    return json();
}

std::string percent_encoded(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(DesktopSpeech, PreviewPlaysTheSampleInOrderAndSoundOffStopsIt) {
    if (!speech_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = speech_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    if (!test::run_in_private_network("127.0.0.1 localhost speech.quorvel.com\n")) return;

    const auto certificate = test::TestCa::instance().issue({"speech.quorvel.com"});
    test::FakeSpeechServer speech({.certificate = certificate, .port = 443});
    // Two seconds of sound per segment, its samples numbered by the answer.
    auto answered = std::make_shared<std::atomic<int>>(0);
    speech.http().route("/synth", [answered](const test::FakeRequest&) {
        const int number = ++*answered;
        return test::FakeResponse{.headers = {{"Content-Type", "audio/wav"}},
                                  .body = test::wav_file(16000, static_cast<std::uint8_t>(number))};
    });

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "speech.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"tts-synth", "https://speech.quorvel.com"}, {"caFile", test::TestCa::instance().ca_file().string()}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_SPEECH", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}, {"https_proxy", ""},
         {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script, 240);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = speech_report(report);
    ASSERT_TRUE(line.is_object()) << test::read_file(work.path() / "program.err");
    RecordProperty("report", line.dump());

    // The settings window: speech on, the sample shown, "试听" heard from start to end.
    const json& window = line["settingsWindow"];
    ASSERT_TRUE(window.is_object()) << line.dump();
    EXPECT_EQ(window["window"], "settings");
    const json& card = window["payload"];
    EXPECT_EQ(card["sample"], kSample) << card.dump();
    // On a miss the whole report shows where the sample stopped: the main page's chunk and status records.
    EXPECT_TRUE(card.value("heard", false)) << line.dump();
    EXPECT_EQ(card["error"], nullptr) << card.dump();
    const auto statuses = card["statuses"].get<std::vector<std::string>>();
    const auto playing = std::find(statuses.begin(), statuses.end(), "正在播放");
    ASSERT_NE(playing, statuses.end()) << card.dump();
    EXPECT_NE(std::find(playing, statuses.end(), "可试听"), statuses.end()) << card.dump();

    // The synthesis host got the sample as Japanese with the female voice, then the longer sample.
    const auto requests = speech.http().requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/synth?locale=ja-JP&gender=female&text=" + percent_encoded(kSample));

    // The main page: the chunks played one after another in the order they were answered.
    const json& main = line["main"]["payload"];
    ASSERT_TRUE(main.is_object()) << line.dump();
    EXPECT_EQ(line["main"]["window"], "main");
    const json& chunks = main["report"]["chunks"];
    ASSERT_GE(chunks.size(), 3u) << main.dump();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i]["mark"], static_cast<int>(i + 1)) << chunks.dump();
        ASSERT_TRUE(chunks[i]["playingAt"].is_number()) << chunks.dump();
        if (i > 0) {
            ASSERT_TRUE(chunks[i - 1]["endedAt"].is_number()) << chunks.dump();
            EXPECT_GE(chunks[i]["playingAt"].get<double>(), chunks[i - 1]["endedAt"].get<double>()) << chunks.dump();
        }
    }
    // Sound off during the last chunk: it stops at once and the speech shows muted.
    EXPECT_TRUE(main.value("playingSecond", false)) << main.dump();
    const json& sound_off = main["soundOff"];
    EXPECT_EQ(sound_off["playingBefore"], 1) << sound_off.dump();
    ASSERT_TRUE(sound_off["stoppedWithinMs"].is_number()) << sound_off.dump();
    EXPECT_LT(sound_off["stoppedWithinMs"].get<double>(), kStopWithinMs) << sound_off.dump();
    EXPECT_EQ(sound_off["statusAfter"], "muted") << sound_off.dump();
    EXPECT_TRUE(chunks.back()["pausedAt"].is_number()) << chunks.dump();
    EXPECT_TRUE(chunks.back()["endedAt"].is_null()) << chunks.dump();
}

}  // namespace
}  // namespace quorvel
