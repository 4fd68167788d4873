// The real desktop program under a virtual display, inside a private network
// where the DMDATA service is faked on port 443: the main page connects with a
// key, the settings window's information page says it is receiving, and a
// VXSE53 telegram sent by the socket fake is listed there with its raw text.
// With the speech service faked too, a tsunami watch and then a warning for the
// same event are read out: the warning plays the start signal, then its cue,
// then its Japanese text reaches the speech service.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/dmdata_server.hpp"
#include "fakes/https_server.hpp"
#include "fakes/speech_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/base64.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// Runs the real desktop program against local fakes of the DMDATA and speech services and judges
// it by the JSON lines it writes to a report file. A background session starts the program with a
// self-test hook; the test polls the report for a stage, sends telegrams through the fake socket
// when the program is ready, then joins the session and checks the remaining lines. Names resolve
// to loopback addresses inside a private network, so this must be entered before the fakes are
// started. Logs are read only after the join, which is why most assertions come late.
const char* const dmdata_desktop_program = QUORVEL_DESKTOP_PATH;
#else
// Null in a build without the desktop program. The tests look at it before making a path from it,
// and skip.
const char* const dmdata_desktop_program = nullptr;
#endif

// Hosts entries, one address per line followed by its names. The final newline matters: the speech
// test appends a line of its own to this text.
const std::string kHosts = "127.0.0.1 api.dmdata.test\n127.0.0.2 ws.api.dmdata.test ws-osaka.dmdata.test\n";

// Wall clock time rather than a steady clock, because the values are compared with the times that
// the program puts in its report.
std::int64_t unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<json> report_lines(const fs::path& file) {
    std::vector<json> lines;
    // The program creates the report itself, so a missing file while polling means that nothing
    // has been reported yet, not an error.
    if (!fs::exists(file)) return lines;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

// Returns the first line of that stage, or JSON null when there is none, which callers test with
// is_null(). Lines without a stage are passed over, but each line needs an object under "payload".
json stage_of(const fs::path& file, const std::string& stage) {
    for (const auto& line : report_lines(file)) {
        if (line["payload"].value("stage", "") == stage) return line;
    }
    return nullptr;
}

// Waits for a report line of `stage` while the session runs.
json wait_for_stage(const fs::path& file, const std::string& stage, const std::atomic<bool>& ended,
                    std::chrono::seconds timeout) {
    // A steady clock keeps the timeout right even if the system time is changed while waiting.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        json line = stage_of(file, stage);
        // Giving up once the program has ended makes a session that dies early fail within a poll
        // or so, instead of after the full timeout. The result is then null if the stage was never
        // written.
        if (!line.is_null() || ended) return line;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// Endpoint overrides that lead the program to the fakes. Of the six socket hosts only
// ws-osaka.dmdata.test has an entry in kHosts. The caFile names the test authority, the same one
// that issues the speech certificate below, so the program can verify TLS connections to names
// that exist only in this network.
json socket_endpoints() {
    return json{{"dmdata-api", "https://api.dmdata.test"},
                {"dmdata-socket-hosts", json::array({"ws-tokyo.dmdata.test", "ws-osaka.dmdata.test", "ws001.dmdata.test",
                                                     "ws002.dmdata.test", "ws003.dmdata.test", "ws004.dmdata.test"})},
                {"caFile", test::TestCa::instance().ca_file().string()}};
}

// The socket's data message of a JMA telegram: gzip, then Base64, as the service sends them.
json telegram_message(const std::string& id, const std::string& type, const std::string& issued_utc, const std::string& xml) {
    // The compression and encoding fields must describe what was done to the body. Base64 comes
    // last because a JSON string cannot hold raw gzip bytes.
    return {{"type", "data"},
            {"version", "2.0"},
            {"classification", "telegram.earthquake"},
            {"id", id},
            {"passing", json::array()},
            {"head", {{"type", type}, {"author", "気象庁"}, {"time", issued_utc}, {"test", false}, {"xml", true}}},
            {"xmlReport", nullptr},
            {"format", "xml"},
            {"compression", "gzip"},
            {"encoding", "base64"},
            {"body", base64_encode_standard(test::gzip_compress(xml))}};
}

// Shifts the time by the offset and formats it as if it were UTC, so the machine's own time zone
// plays no part. The format has to spell out the matching suffix: 0 ms with offset 9 and "+09:00"
// gives 1970-01-01T09:00:00+09:00. Milliseconds are dropped.
std::string time_text(std::int64_t unix_ms_value, const char* format, int offset_hours) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms_value / 1000) + offset_hours * 3600;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// A VTSE41 bulletin for 宮城県 of one grade, issued at `issued_ms`, in the agency's format.
std::string tsunami_bulletin(std::int64_t issued_ms, const std::string& kind_name, const std::string& kind_code) {
    // The head of the bulletin uses Japanese time, while DateTime in the control block is the same
    // instant in UTC. Both come from issued_ms and so cannot disagree.
    const std::string issued = time_text(issued_ms, "%Y-%m-%dT%H:%M:%S+09:00", 9);
    // 86,400,000 ms is 24 hours, so a bulletin issued during the test stays valid for longer than
    // the session runs.
    const std::string valid = time_text(issued_ms + 86'400'000, "%Y-%m-%dT%H:%M:%S+09:00", 9);
    // The event ID is fixed, so two bulletins from this function belong to the same event, and the
    // second one changes the grade of the first. The kind name goes into both the headline and the
    // category and has to fit the code, such as 津波警報 with 51.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Report xmlns="http://xml.kishou.go.jp/jmaxml1/" xmlns:jmx="http://xml.kishou.go.jp/jmaxml1/">
<Control>
<Title>津波警報・注意報・予報a</Title>
<DateTime>)" + time_text(issued_ms, "%Y-%m-%dT%H:%M:%SZ", 0) + R"(</DateTime>
<Status>通常</Status>
<EditorialOffice>気象庁本庁</EditorialOffice>
<PublishingOffice>気象庁</PublishingOffice>
</Control>
<Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/">
<Title>津波警報・注意報・予報</Title>
<ReportDateTime>)" + issued + R"(</ReportDateTime>
<TargetDateTime>)" + issued + R"(</TargetDateTime>
<ValidDateTime>)" + valid + R"(</ValidDateTime>
<EventID>20261214162955</EventID>
<InfoType>発表</InfoType>
<Serial></Serial>
<InfoKind>津波警報・注意報・予報</InfoKind>
<InfoKindVersion>1.0_1</InfoKindVersion>
<Headline><Text>)" + kind_name + R"(を発表しました。</Text></Headline>
</Head>
<Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/" xmlns:jmx_eb="http://xml.kishou.go.jp/jmaxml1/elementBasis1/">
<Tsunami><Forecast>
<CodeDefine><Type xpath="Item/Area/Code">津波予報区</Type></CodeDefine>
<Item>
<Area><Name>宮城県</Name><Code>220</Code></Area>
<Category><Kind><Name>)" + kind_name + R"(</Name><Code>)" + kind_code + R"(</Code></Kind></Category>
</Item>
</Forecast></Tsunami>
</Body>
</Report>
)";
}

// Turns %XX into one byte and a plus sign into a space. The bytes of a UTF-8 character are decoded
// one by one and join up again in the output: %E6%B4%A5 becomes 津.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must still be inside the text; a percent sign too close to the end is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits, and the loop's own step moves past the percent sign.
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The `text` parameter of a /synth request.
std::string synth_text(const std::string& target) {
    const auto at = target.find("text=");
    if (at == std::string::npos) return {};
    const auto end = target.find('&', at);
    // The value is cut at the next & before it is decoded, so an encoded %26 inside the text does
    // not end it early. The 5 is the length of "text=". A target such as /synth?text=a%20b&x=1
    // gives "a b".
    return percent_decoded(std::string_view(target).substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5));
}

// The desktop program in the DMDATA self-test mode, run in the background
// under a virtual display until it exits or `seconds` pass; joined at the
// latest when the test ends, however it ends.
class DmdataSession {
public:
    DmdataSession(const fs::path& program, const fs::path& work, const fs::path& report, test::SessionExports exports,
                  int seconds, const std::string& hook = "QUORVEL_SELF_TEST_DMDATA") {
        // The hook variable holds the report path, which both selects the self-test and tells the
        // program where to write. The exports were taken by value, so the caller's list is not
        // changed.
        exports.insert(exports.begin(), {hook, report.string()});
        const fs::path script = work / "session.sh";
        // With exec the program replaces the shell, so its exit status becomes that of the script.
        // Its error output goes to program.err, which the tests add to their failure messages.
        test::write_file(script, test::desktop_session_prelude(work / "home", work, exports) + "exec '" + program.string() +
                                     "' > program.out 2> program.err\n");
        // The command is built in the capture list, on the calling thread. The new thread
        // therefore needs only its own copy and this, not the constructor's reference parameters,
        // which may be gone by the time it runs.
        thread_ = std::thread([this, command = test::desktop_session_command(script, seconds)] {
            status_ = std::system(command.c_str());
            // Set after the status is stored, so anyone who sees ended_ as true knows that the
            // status has been written.
            ended_ = true;
        });
    }
    // A failed ASSERT leaves a test early, and destroying a std::thread that is still joinable
    // would end the whole test process. The tests declare the session after the server and the
    // work directory, so it is joined before either of those goes away.
    ~DmdataSession() { join(); }
    // The thread holds a pointer to this object, so the object must stay where it is. Deleting the
    // copies also leaves it without a move.
    DmdataSession(const DmdataSession&) = delete;
    DmdataSession& operator=(const DmdataSession&) = delete;

    // Handed out by reference so that wait_for_stage sees the change while it polls; the session
    // has to outlive that use.
    const std::atomic<bool>& ended() const { return ended_; }
    // Waits for the program to end; its exit status.
    int join() {
        // A second call, such as the destructor's after an explicit join, skips the wait and
        // returns the stored status.
        if (thread_.joinable()) thread_.join();
        return status_;
    }

private:
    // Written by the session thread and read by the test thread while both run, hence atomic. The
    // status needs no such protection because it is read only after the join.
    std::atomic<bool> ended_ = false;
    // Stays -1 until the command has returned, so it cannot be mistaken for success.
    int status_ = -1;
    std::thread thread_;
};

// The fixture is sent as a telegram and must come back in the settings window with its title,
// facts and unchanged raw text.
TEST(DesktopDmdata, TheSettingsWindowListsATelegramFromTheSocket) {
    if (!dmdata_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = dmdata_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    // Returning here without a failure is intended: the body below may run only where the call has
    // returned true.
    if (!test::run_in_private_network(kHosts)) return;

    test::FakeDmdataServer server;
    test::TempDir work;
    const fs::path report = work.path() / "dmdata.jsonl";
    const std::string fixture =
        test::read_file(fs::path(QUORVEL_SOURCE_DIR) / "web" / "src" / "dmdata" / "testing" / "fixtures" / "vxse53.xml");
    const auto endpoints = test::offline_endpoints_file(work.path(), socket_endpoints());
    DmdataSession session(program, work.path(), report, {{"QUORVEL_ENDPOINTS", endpoints.string()}}, 150);
    const json ready = wait_for_stage(report, "ready", session.ended(), test::desktop_session_seconds);
    std::int64_t sent_at = 0;
    // A missing ready line is not asserted yet. The test goes on to the join first, so that the
    // failure message can carry the complete logs.
    if (!ready.is_null()) {
        // The telegram is sent only once, so a socket has to be open first or nobody would receive
        // it.
        ASSERT_TRUE(server.socket().wait_for_open_connections(1, 120s));
        const json data = telegram_message("vxse53-self-test", "VXSE53", "2026-12-14T07:35:00Z", fixture);
        // Taken just before sending, so listedAfterMs covers the whole way from the socket to the
        // listed row.
        sent_at = unix_ms();
        server.socket().send_text(data.dump());
    }
    const int session_status = session.join();
    const std::string logs = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    ASSERT_FALSE(ready.is_null()) << logs;
    EXPECT_EQ(ready["window"], "settings") << ready.dump();
    EXPECT_EQ(ready["payload"]["receiving"], true) << ready.dump();
    const json connect = stage_of(report, "connect");
    ASSERT_FALSE(connect.is_null()) << logs;
    EXPECT_EQ(connect["payload"]["connected"]["ok"], true) << connect.dump();
    EXPECT_EQ(connect["payload"]["connected"]["hasKey"], true) << connect.dump();
    // Exactly one request means that the program connected once and did not reconnect during the
    // session. The count is asserted first because the next line reads element 0.
    ASSERT_EQ(server.socket_requests().size(), 1u);
    EXPECT_EQ(*server.socket_requests()[0].header("Authorization"), "Basic YWJjZGVmZ2g6");

    EXPECT_EQ(session_status, 0) << logs;
    const json listed = stage_of(report, "listed");
    ASSERT_FALSE(listed.is_null()) << logs;
    RecordProperty("listedAfterMs", std::to_string(listed["payload"]["at"].get<std::int64_t>() - sent_at));
    EXPECT_EQ(listed["payload"]["title"], "震源与震度信息");
    EXPECT_EQ(listed["payload"]["intensityTitle"], "观测震度 · JMA");
    // Each fact is the label followed directly by its value, such as 深度 and 70km, with no
    // separator between them.
    EXPECT_EQ(listed["payload"]["facts"], json::array({"震中千葉県北西部", "震级M5.8", "深度70km", "最大震度5-"}));
    // Comparing against the very text that was sent shows that gzip and Base64 were undone without
    // changing the bulletin.
    EXPECT_EQ(listed["payload"]["raw"], fixture);
}

// Here the program works through the settings card on its own and the test sends nothing, so it
// joins at once and judges the single report line, the stored file and the request headers.
TEST(DesktopDmdata, TheSettingsCardConnectsWithTheTypedKeyAndStoresTheChosenClasses) {
    if (!dmdata_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = dmdata_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    if (!test::run_in_private_network(kHosts)) return;

    test::FakeDmdataServer server;
    test::TempDir work;
    const fs::path report = work.path() / "dmdata-settings.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path(), socket_endpoints());
    DmdataSession session(program, work.path(), report, {{"QUORVEL_ENDPOINTS", endpoints.string()}}, 150,
                          "QUORVEL_SELF_TEST_DMDATA_SETTINGS");
    const int session_status = session.join();
    const std::string logs = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    EXPECT_EQ(session_status, 0) << logs;
    const auto lines = report_lines(report);
    ASSERT_EQ(lines.size(), 1u) << logs;
    EXPECT_EQ(lines[0]["window"], "settings");
    EXPECT_EQ(lines[0]["payload"]["error"], nullptr) << lines[0].dump();
    EXPECT_EQ(lines[0]["payload"]["refusal"], nullptr) << lines[0].dump();
    EXPECT_EQ(lines[0]["payload"]["state"], "connected") << lines[0].dump();

    // Read after the program has exited, so this is what was really saved on disk and not just
    // what the window showed.
    const json stored = json::parse(test::read_file(work.path() / "home/config/com.quorvel.weather/dmdata.v1.json"));
    EXPECT_EQ(stored["enabled"], true) << stored.dump();
    // JSON arrays compare in order, so the classes must be stored in this order as well.
    EXPECT_EQ(stored["classifications"], json::array({"telegram.earthquake", "eew.forecast"})) << stored.dump();
    // At least one request is enough here, while the socket test wants exactly one. Only the first
    // request's header is checked.
    ASSERT_GE(server.socket_requests().size(), 1u);
    EXPECT_EQ(*server.socket_requests()[0].header("Authorization"), "Basic YWJjZGVmZ2g6");
}

TEST(DesktopDmdata, ARaisedTsunamiWarningPlaysTheStartSignalThenItsCueThenIsSpoken) {
    if (!dmdata_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = dmdata_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    // Gives the speech host a loopback address of its own, so that its fake can use port 443 next
    // to the DMDATA fakes.
    if (!test::run_in_private_network(kHosts + "127.0.0.3 speech.quorvel.com\n")) return;

    test::FakeDmdataServer server;
    const auto certificate = test::TestCa::instance().issue({"speech.quorvel.com"});
    test::FakeSpeechServer speech({.certificate = certificate, .address = "127.0.0.3", .port = 443});
    // One short WAV per segment, its samples numbered by the answer; each answer's arrival noted (Unix ms).
    struct Heard {
        std::mutex lock;
        std::vector<std::int64_t> at;
    };
    // Shared between the test and the route handler, which keeps its own reference. The lock is
    // needed because the handler adds times while requests are served and the test reads them at
    // the end.
    auto heard = std::make_shared<Heard>();
    speech.http().route("/synth", [heard](const test::FakeRequest&) {
        std::size_t number = 0;
        {
            std::lock_guard guard(heard->lock);
            heard->at.push_back(unix_ms());
            // Numbers start at 1, so answer n belongs to heard->at[n - 1]. The number is written
            // into the samples of the WAV, which lets the test tell which answer a sound came
            // from.
            number = heard->at.size();
        }
        return test::FakeResponse{.headers = {{"Content-Type", "audio/wav"}},
                                  .body = test::wav_file(4000, static_cast<std::uint8_t>(number))};
    });

    test::TempDir work;
    const fs::path report = work.path() / "dmdata.jsonl";
    json overrides = socket_endpoints();
    overrides["tts-synth"] = "https://speech.quorvel.com";
    const auto endpoints = test::offline_endpoints_file(work.path(), overrides);
    // The proxy variables are emptied so that a proxy set on the machine cannot take requests
    // meant for the fakes. The time limit is 240 seconds instead of 150 because this session has
    // to play two announcements one after the other.
    DmdataSession session(program, work.path(), report,
                          {{"QUORVEL_ENDPOINTS", endpoints.string()}, {"https_proxy", ""}, {"HTTPS_PROXY", ""},
                           {"all_proxy", ""}, {"ALL_PROXY", ""}},
                          240);
    // Live telegrams: the watch a minute before now, the warning now.
    const json ready = wait_for_stage(report, "ready", session.ended(), test::desktop_session_seconds);
    json watch_heard = nullptr;
    std::int64_t warning_sent_at = 0;
    if (!ready.is_null()) {
        ASSERT_TRUE(server.socket().wait_for_open_connections(1, 120s));
        // Read once, so the message head and the bulletin inside it carry the same issue time,
        // 60,000 ms back.
        const std::int64_t now = unix_ms();
        server.socket().send_text(telegram_message("vtse41-watch", "VTSE41", time_text(now - 60'000, "%Y-%m-%dT%H:%M:%SZ", 0),
                                                   tsunami_bulletin(now - 60'000, "津波注意報", "62"))
                                      .dump());
        // The warning must follow a watch that has already been heard. Sent earlier, it could mix
        // its sounds with those of the watch and would not clearly be a raise. A timeout gives
        // null, which is asserted after the join.
        watch_heard = wait_for_stage(report, "speech-heard", session.ended(), 180s);
        // Serves both as the issue time of the warning and as the line that separates its sounds
        // from those of the watch.
        warning_sent_at = unix_ms();
        server.socket().send_text(telegram_message("vtse41-warning", "VTSE41", time_text(warning_sent_at, "%Y-%m-%dT%H:%M:%SZ", 0),
                                                   tsunami_bulletin(warning_sent_at, "津波警報", "51"))
                                      .dump());
    }
    const int session_status = session.join();
    const std::string logs = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    ASSERT_FALSE(ready.is_null()) << logs;
    const json connect = stage_of(report, "connect");
    ASSERT_FALSE(connect.is_null()) << logs;
    EXPECT_EQ(connect["payload"]["speechEnabled"], true) << connect.dump();
    ASSERT_FALSE(watch_heard.is_null()) << logs;
    EXPECT_EQ(session_status, 0) << logs;

    const json heard_line = stage_of(report, "signal-then-speech");
    ASSERT_FALSE(heard_line.is_null()) << logs;
    RecordProperty("plays", heard_line["payload"]["plays"].dump());
    // The sounds started after the warning was sent: the start signal, the
    // raised-to-warning cue, then a spoken chunk, each after the one before ended.
    std::vector<json> after;
    for (const auto& play : heard_line["payload"]["plays"]) {
        // Drops what was played for the watch, so after[0] is the first sound that started once
        // the warning had been sent.
        if (play["at"].get<std::int64_t>() >= warning_sent_at) after.push_back(play);
    }
    // Read from the sound in the source tree, so replacing that file does not break the test. The
    // size of the start signal is a fixed number instead.
    const auto cue_size = static_cast<std::int64_t>(fs::file_size(fs::path(QUORVEL_SOURCE_DIR) / "web" / "sounds" / "tsa03.mp3"));
    ASSERT_GE(after.size(), 3u) << heard_line.dump();
    EXPECT_EQ(after[0]["type"], "audio/wav") << heard_line.dump();
    EXPECT_EQ(after[0]["size"], 310444) << heard_line.dump();
    EXPECT_EQ(after[1]["type"], "audio/mpeg") << heard_line.dump();
    EXPECT_EQ(after[1]["size"], cue_size) << heard_line.dump();
    EXPECT_EQ(after[2]["type"], "audio/wav") << heard_line.dump();
    // A sound that never ended has no number here, and reading it as an integer in the check below
    // would throw.
    ASSERT_TRUE(after[0]["endedAt"].is_number()) << heard_line.dump();
    ASSERT_TRUE(after[1]["endedAt"].is_number()) << heard_line.dump();
    // Each sound waits for the one before to end, or for that sound's time limit
    // (8.5 s for the signal, 12 s for the cue): a loaded machine may end a sound
    // later than its length.
    const auto followed = [](const json& before, const json& next, std::int64_t limit_ms) {
        const auto next_at = next["at"].get<std::int64_t>();
        // With a limit of 8,500 ms, a signal that starts at 1,000 and ends at 9,800 may be
        // followed at 9,600, because 8,600 ms have passed. A sound at 9,000 would fail: the signal
        // is still playing and only 8,000 ms have passed.
        return before["endedAt"].get<std::int64_t>() <= next_at || next_at - before["at"].get<std::int64_t>() >= limit_ms;
    };
    EXPECT_TRUE(followed(after[0], after[1], 8'500)) << heard_line.dump();
    EXPECT_TRUE(followed(after[1], after[2], 12'000)) << heard_line.dump();

    // The chunk is the speech service's answer to the warning's Japanese text
    // (asked for sentence by sentence), asked for once the cue had ended.
    ASSERT_TRUE(after[2]["mark"].is_number()) << heard_line.dump();
    // The mark is the number that the fake wrote into the samples, so it leads from the sound that
    // was played back to the request that produced it.
    const auto answer = after[2]["mark"].get<std::size_t>();
    const auto requests = speech.http().requests();
    ASSERT_GE(requests.size(), answer) << heard_line.dump();
    // The watch took at least the first answer, so the first chunk of the warning cannot be number
    // 1.
    ASSERT_GE(answer, 2u) << heard_line.dump();
    EXPECT_NE(synth_text(requests[0].target).find("津波注意報"), std::string::npos) << requests[0].target;
    EXPECT_EQ(heard_line["payload"]["speechStatus"], "ready") << heard_line.dump();
    std::string spoken;
    // Starts at the request behind the first spoken chunk: for answer 2 that is requests[1]. It
    // runs to the last request, so the comparison also fails if anything else was spoken after the
    // warning.
    for (std::size_t i = answer - 1; i < requests.size(); ++i) spoken += synth_text(requests[i].target);
    EXPECT_EQ(spoken, "津波警報・注意報・予報。宮城県に、津波警報が発表されました。ただちに避難してください。")
        << heard_line.dump();
    std::lock_guard guard(heard->lock);
    // The text is requested only once the cue has ended, so the request must reach the fake no
    // earlier than that. Both times are Unix milliseconds from the same machine.
    EXPECT_GE(heard->at[answer - 1], after[1]["endedAt"].get<std::int64_t>()) << heard_line.dump();
}

}  // namespace
}  // namespace quorvel
