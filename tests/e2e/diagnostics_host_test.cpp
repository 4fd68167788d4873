// The diagnostics export and the auxiliary windows through the headless host,
// as pages call them; the reveal against a file manager on a private session bus.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A record as the collector sends it: no memoryBytes, no memoryDiagnostics.
const std::string kRecord =
    R"({"formatVersion":1,"createdAt":"2026-12-14T08:00:00.000+08:00","version":"1.0.12-beta.1",)"
    R"("build":"预览 \"β\"","platform":"Web Preview","dataMode":"mock","updateMode":"in-app",)"
    R"("replayRetention":{"memoryBytes":1,"pendingBytes":0,"writingBytes":0,"pendingFrames":0,"stations":3}})";
// The same record as the file must hold it, in written order.
const std::string kWrittenRecord =
    R"({"formatVersion":1,"createdAt":"2026-12-14T08:00:00.000+08:00","version":"1.0.12-beta.1",)"
    R"("build":"预览 \"β\"","platform":"Web Preview","dataMode":"mock","memoryBytes":null,"updateMode":"in-app",)"
    R"("replayRetention":{"memoryBytes":1,"pendingBytes":0,"writingBytes":0,"pendingFrames":0,"stations":3}})";

std::string python_dumps(const fs::path& folder, const std::string& json_text) {
    test::write_file(folder / "expected-in.json", json_text);
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(json.dumps(r, indent=2, ensure_ascii=False).encode(\"utf-8\"))' '" +
        (folder / "expected-in.json").string() + "' > '" + (folder / "expected-out.json").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::read_file(folder / "expected-out.json");
}

// The record is spliced in as raw JSON text, not as a quoted string, so the host receives its
// members in exactly the order the caller wrote them.
std::string export_line(int id, const std::string& record) {
    return R"({"id":)" + std::to_string(id) + R"(,"command":"export_preview_diagnostics","args":{"data":)" + record +
           "}}";
}

// Returns kRecord with one value replaced, or added when the pointer names a member it lacks, such
// as /memoryDiagnostics. The round trip through json sorts the members by name, so use this for
// checks that don't depend on the order sent.
std::string changed(const std::string& pointer, const json& value) {
    json record = json::parse(kRecord);
    record[json::json_pointer(pointer)] = value;
    return record.dump();
}

// Picks the answer by id because answers need not arrive in sending order. A line without an id
// counts as -1 and is passed over.
json answer(test::IpcHostSession& host, int id) {
    return host.wait_for([id](const json& line) { return line.value("id", -1) == id; }, 60s);
}

TEST(DiagnosticsThroughHost, WritesPythonsIndentedRecordIntoDownloadsAndChecksItFirst) {
    test::TempDir home;
    const fs::path downloads = home.path() / "Downloads";
    json huge_sample = json::array();
    // 181 samples is one more than the sampleLimit of 180 sent with them.
    for (int i = 0; i < 181; ++i) huge_sample.push_back({{"at", i}});
    const std::string too_many =
        changed("/memoryDiagnostics", {{"samplingIntervalMs", 10000}, {"sampleLimit", 180}, {"samples", huge_sample}});
    // The extra pair of braces makes samples an array holding one object, here with a member the
    // host does not know.
    const std::string extra_in_sample =
        changed("/memoryDiagnostics",
                {{"samplingIntervalMs", 10000}, {"sampleLimit", 180}, {"samples", {{{"at", 1}, {"rss", 5}}}}});
    const std::string rss_metric =
        changed("/memoryDiagnostics",
                {{"samplingIntervalMs", 10000}, {"sampleLimit", 180}, {"samples", {{{"at", 1}, {"metric", "rss"}}}}});
    // Before any export, in a host of its own: lines of one host run side by side.
    auto before_export = test::run_ipc_host({R"({"id":1,"command":"reveal_preview_diagnostics"})"}, home.path(),
                                            {{"XDG_DOWNLOAD_DIR", downloads.string()}});
    ASSERT_EQ(before_export.exit_code, 0) << before_export.standard_error;
    EXPECT_EQ(test::answer_for(before_export, 1)["error"], "尚未导出诊断信息");

    auto run = test::run_ipc_host(
        {
            export_line(2, kRecord),
            export_line(3, changed("/platform", "Windows")),
            export_line(4, changed("/updateMode", "manual")),
            export_line(5, too_many),
            export_line(6, changed("/memoryDiagnostics",
                                   {{"samplingIntervalMs", 5000}, {"sampleLimit", 180}, {"samples", json::array()}})),
            export_line(7, extra_in_sample),
            export_line(8, changed("/formatVersion", 256)),
            export_line(9, changed("/formatVersion", -1)),
            export_line(10, rss_metric),
            export_line(11, changed("/createdAt", std::string(64, '0'))),
            export_line(12, changed("/createdAt", std::string(65, '0'))),
            R"({"id":13,"command":"open_settings_window","args":{"section":"map"}})",
            R"({"id":14,"window":"settings","command":"open_settings_window","args":{}})",
        },
        home.path(), {{"XDG_DOWNLOAD_DIR", downloads.string()}});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;

    auto written = test::answer_for(run, 2);
    ASSERT_EQ(written["ok"], true) << written.dump();
    const fs::path path = written["value"].get<std::string>();
    EXPECT_EQ(path.parent_path(), downloads);
    EXPECT_TRUE(
        std::regex_match(path.filename().string(), std::regex(R"(quorvel-preview-diagnostics-[0-9]{19}\.json)")))
        << path;
    // Compares whole file contents, so indentation, order and encoding all count. The expected
    // record has "memoryBytes":null between dataMode and updateMode although the request left it
    // out, while the absent memoryDiagnostics stays absent.
    EXPECT_EQ(test::read_file(path), python_dumps(home.path(), kWrittenRecord));

    // These records have the right shape but a value that is refused, and they share one message.
    // Requests 7 to 10 instead fail while the arguments are being read, and their messages name
    // the exact field, number or variant.
    for (int id : {3, 4, 5, 6, 12}) EXPECT_EQ(test::answer_for(run, id)["error"], "诊断信息格式无效") << id;
    const std::string prefix = "invalid args `data` for command `export_preview_diagnostics`: ";
    EXPECT_EQ(test::answer_for(run, 7)["error"],
              prefix +
                  "unknown field `rss`, expected one of `at`, `processBytes`, `metric`, `privateCommitBytes`, "
                  "`jsHeapBytes`, `jsHeapCapacityBytes`, `map`");
    // 255 is the largest u8, so 256 is the first value above the range; the -1 below tests the
    // other end.
    EXPECT_EQ(test::answer_for(run, 8)["error"], prefix + "invalid value: integer `256`, expected u8");
    EXPECT_EQ(test::answer_for(run, 9)["error"], prefix + "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(test::answer_for(run, 10)["error"],
              prefix +
                  "unknown variant `rss`, expected one of `private-working-set`, `private-commit`, `js-heap`, "
                  "`working-set-sum`");
    // 64 characters are accepted and the 65 of request 12 are not, which fixes the length limit. A
    // string of zeros passes, so createdAt need not be a real date.
    EXPECT_EQ(test::answer_for(run, 11)["ok"], true);
    // Two exports, two files.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);

    EXPECT_EQ(test::answer_for(run, 13)["ok"], true);
    // Request 13 names no window and is allowed, while the same command sent as the settings
    // window is refused before it can open anything.
    EXPECT_EQ(test::answer_for(run, 14)["error"], "Command open_settings_window not allowed by ACL");
}

// A file manager on a private session bus, started for one test and ended with it.
class FileManagerBus {
public:
    // Starts the bus and the fake under a shell whose exec hands its process over to
    // dbus-run-session, so the handle from popen belongs to the session itself.
    explicit FileManagerBus(const fs::path& folder) : log_(folder / "file-manager.log"), ready_(folder / "bus") {
        const std::string command =
            "exec dbus-run-session -- /usr/bin/python3 '" + std::string(QUORVEL_SOURCE_DIR) +
            "/tests/fakes/file_manager1.py' '" + log_.string() + "' '" + ready_.string() + "' 2> '" +
            (folder / "bus.err").string() + "'";
        session_ = ::popen(command.c_str(), "w");  // its standard input keeps it running
        // Waits for the ready file, at most 600 * 50 ms = 30 s. Running out of time raises no
        // error here; address() then returns an empty string, which the test checks.
        for (int i = 0; i < 600 && !fs::exists(ready_); ++i) std::this_thread::sleep_for(50ms);
    }
    ~FileManagerBus() {
        // pclose first closes the pipe, which ends the fake's standard input, and then blocks
        // until the session has exited.
        if (session_) ::pclose(session_);
    }
    std::string address() const { return fs::exists(ready_) ? test::read_file(ready_) : ""; }
    // Returns everything logged so far, so comparing it with a single line also proves that no
    // other call was logged.
    std::string calls() const { return fs::exists(log_) ? test::read_file(log_) : ""; }

private:
    fs::path log_, ready_;
    std::FILE* session_ = nullptr;
};

TEST(DiagnosticsThroughHost, RevealAsksTheFileManagerToShowTheLastExport) {
    test::TempDir home;
    const fs::path downloads = home.path() / "Downloads";
    FileManagerBus bus(home.path());
    ASSERT_FALSE(bus.address().empty()) << "the fake file manager did not start";

    // The host is declared after the bus and the temporary folder, so it is destroyed before them
    // and never outlives the bus it was pointed at.
    test::IpcHostSession host(home.path(),
                              {{"XDG_DOWNLOAD_DIR", downloads.string()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    host.send(export_line(1, kRecord));
    auto first = answer(host, 1);
    ASSERT_EQ(first["ok"], true) << first.dump() << host.standard_error();
    // Sent after the first answer has arrived, because lines of one host run side by side. Waiting
    // makes this one certainly the last export.
    host.send(export_line(2, kRecord));
    auto second = answer(host, 2);
    ASSERT_EQ(second["ok"], true) << second.dump();
    const fs::path path = second["value"].get<std::string>();

    host.send(R"({"id":3,"command":"reveal_preview_diagnostics"})");
    auto revealed = answer(host, 3);
    EXPECT_EQ(revealed, (json{{"id", 3}, {"ok", true}, {"value", nullptr}})) << host.standard_error();
    // The logged path is that of the second export, so the reveal follows the latest file and not
    // the first.
    EXPECT_EQ(bus.calls(), "ShowItems file://" + path.string() + " | \n");

    // The first export is still on disk, yet the next reveal must report the missing file and not
    // fall back to the older one.
    fs::remove(path);
    host.send(R"({"id":4,"command":"reveal_preview_diagnostics"})");
    EXPECT_EQ(answer(host, 4)["error"], "诊断文件已移动或删除");
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel
