// Reading, checking, writing and revealing the diagnostics export.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "desktop/diagnostics.hpp"
#include "platform/file_revealer.hpp"
#include "test_support.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the diagnostics export from incoming JSON to the file on disk and its display in a file
// manager. A sample record is changed one value at a time and sent through reading, which refuses
// wrong shapes with a detailed message, and then validation, which refuses wrong values with one
// fixed message. A record that passes both is turned into text and written under a name taken from
// the clock, and the export state remembers the path of the last successful write. Revealing is
// tested apart from that state, on plain files with a fake revealer.
json sample_record() {
    return json::parse(R"({
      "formatVersion": 1, "createdAt": "2026-12-14T08:00:00.000Z", "version": "1.0.12-beta.1",
      "build": "预览版 \"夜\"\n\t\u0001", "platform": "Web Preview", "dataMode": "mock", "updateMode": "in-app",
      "memoryDiagnostics": {"samplingIntervalMs": 10000, "sampleLimit": 180, "samples": [
        {"at": 1765699200000, "processBytes": 18446744073709551615, "metric": "private-working-set",
         "map": {"active": true, "canvasPixels": 2073600, "instancesCreated": 1}},
        [1765699210000, null, "js-heap", 5, 6, 7, [false, 0, 2]],
        {"at": 1765699220000}
      ]},
      "replayRetention": [1, 2, 3, 4, 5]
    })");
}

// What the file must hold, in the order it is written.
const char* sample_expected_record = R"({
  "formatVersion": 1, "createdAt": "2026-12-14T08:00:00.000Z", "version": "1.0.12-beta.1",
  "build": "预览版 \"夜\"\n\t\u0001", "platform": "Web Preview", "dataMode": "mock", "memoryBytes": null,
  "updateMode": "in-app",
  "memoryDiagnostics": {"samplingIntervalMs": 10000, "sampleLimit": 180, "samples": [
    {"at": 1765699200000, "processBytes": 18446744073709551615, "metric": "private-working-set",
     "privateCommitBytes": null, "jsHeapBytes": null, "jsHeapCapacityBytes": null,
     "map": {"active": true, "canvasPixels": 2073600, "instancesCreated": 1}},
    {"at": 1765699210000, "processBytes": null, "metric": "js-heap", "privateCommitBytes": 5, "jsHeapBytes": 6,
     "jsHeapCapacityBytes": 7, "map": {"active": false, "canvasPixels": 0, "instancesCreated": 2}},
    {"at": 1765699220000, "processBytes": null, "metric": null, "privateCommitBytes": null, "jsHeapBytes": null,
     "jsHeapCapacityBytes": null, "map": null}
  ]},
  "replayRetention": {"memoryBytes": 1, "pendingBytes": 2, "writingBytes": 3, "pendingFrames": 4, "stations": 5}
})";

// Python's json.dumps(record, indent=2, ensure_ascii=False) of a JSON text, keys in the text's order.
std::string python_dumps(const std::string& json_text) {
    // Both files live in a temporary directory that is removed on return, so the output has to be
    // read into the returned string first.
    test::TempDir dir;
    test::write_file(dir.path() / "in.json", json_text);
    // The script reads the text as UTF-8 and writes encoded bytes to stdout.buffer, so the result
    // does not depend on the locale of the machine. json.dumps adds no final newline, so the
    // exported text must not end with one either.
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(json.dumps(r, indent=2, ensure_ascii=False).encode(\"utf-8\"))' '" +
        (dir.path() / "in.json").string() + "' > '" + (dir.path() / "out.json").string() + "'";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::read_file(dir.path() / "out.json");
}

// Reading comes first because validation needs a typed record. A reading error is returned as it
// is, and a validation error is moved out of its Status into the Result, so a caller sees one
// error text whichever step refused.
Result<PreviewDiagnostics> read_and_check(const json& value) {
    auto record = read_preview_diagnostics(value);
    if (!record) return record;
    if (auto valid = validate_preview_diagnostics(*record); !valid) return std::move(valid).take_error();
    return record;
}

// Reduces both steps to one string, so a table row can compare success and failure in the same
// way: "ok" or the exact error text.
std::string outcome(const json& value) {
    auto record = read_and_check(value);
    return record ? "ok" : record.error();
}

// Each row changes one value of a fresh sample and expects the full message, including the order
// in which the known field names are listed. Rows such as 256 for a u8 are valid JSON numbers that
// do not fit the field's type, so reading has to refuse them before validation runs.
TEST(DiagnosticsRecord, ReadingRefusesUnknownAndMissingKeysAndIntegersOutOfTheirType) {
    struct Case {
        const char* pointer;  // JSON pointer of the changed value
        json value;           // null pointer value removes the key
        const char* expected;
    };
    // Marks a row whose key is to be erased. It is an ordinary string because JSON null is itself
    // a value that a row could assign.
    const json removed = "(removed)";
    for (const Case& c : std::vector<Case>{
             {"/extra", 1,
              "unknown field `extra`, expected one of `formatVersion`, `createdAt`, `version`, `build`, "
              "`platform`, `dataMode`, `memoryBytes`, `updateMode`, `memoryDiagnostics`, "
              "`replayRetention`"},
             {"/memoryDiagnostics/samples/0/extra", 1,
              "unknown field `extra`, expected one of `at`, `processBytes`, `metric`, `privateCommitBytes`, "
              "`jsHeapBytes`, `jsHeapCapacityBytes`, `map`"},
             {"/memoryDiagnostics/samples/0/map/zoom", 1,
              "unknown field `zoom`, expected one of `active`, `canvasPixels`, `instancesCreated`"},
             {"/formatVersion", 256, "invalid value: integer `256`, expected u8"},
             {"/formatVersion", -1, "invalid value: integer `-1`, expected u8"},
             {"/formatVersion", 1.0, "invalid type: floating point `1.0`, expected u8"},
             {"/memoryBytes", -5, "invalid value: integer `-5`, expected u64"},
             {"/memoryDiagnostics/samples/0/metric", "rss",
              "unknown variant `rss`, expected one of `private-working-set`, `private-commit`, `js-heap`, "
              "`working-set-sum`"},
             {"/memoryDiagnostics/samples/2/at", removed, "missing field `at`"},
             {"/createdAt", removed, "missing field `createdAt`"},
             {"/replayRetention", json::array({1, 2, 3, 4}),
              "invalid length 4, expected struct ReplayRetention with 5 elements"},
             {"/platform", 7, "invalid type: integer `7`, expected a string"},
         }) {
        json record = sample_record();
        // The sample is rebuilt for every row, so one row's change cannot reach the next.
        json::json_pointer pointer(c.pointer);
        if (c.value == removed) {
            // Erasing needs the containing object and the last key. For "/createdAt" the parent
            // pointer is empty and means the whole record; for "/memoryDiagnostics/samples/2/at"
            // it is the third sample.
            record[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // Assigning through a pointer creates a missing object key, which is how the unknown
            // "extra" and "zoom" fields and the memoryBytes absent from the sample get in.
            record[pointer] = c.value;
        }
        EXPECT_EQ(outcome(record), c.expected) << c.pointer << " = " << c.value.dump();
    }
}

// The values here have the right JSON types and pass reading, so a refusal comes from validation.
// Text limits are tried on both sides of the edge: 64 and 65 bytes for createdAt, 80 and 81 for
// version and build.
TEST(DiagnosticsRecord, ValidationHoldsTheFixedValuesAndBounds) {
    struct Case {
        const char* pointer;
        json value;
        bool valid;
    };
    json many = json::array();
    // Builds 181 samples that hold only "at", one more than the fixed sampleLimit of 180. Dropping
    // the last one gives the longest list that is still accepted.
    for (int i = 0; i < 181; ++i) many.push_back({{"at", i}});
    json at_limit = many;
    at_limit.erase(at_limit.size() - 1);
    for (const Case& c : std::vector<Case>{
             {"/platform", "Windows", false},
             {"/platform", "linux", true},
             {"/platform", "unavailable", true},
             {"/dataMode", "remote", true},
             {"/dataMode", "live", false},
             {"/updateMode", "manual", false},
             {"/formatVersion", 2, false},
             {"/formatVersion", 0, false},
             {"/createdAt", std::string(64, 'x'), true},
             {"/createdAt", std::string(65, 'x'), false},
             // Bytes are counted, not characters ("时" is three bytes).
             {"/createdAt", std::string(61, 'x') + "时", true},
             {"/createdAt", std::string(62, 'x') + "时", false},
             {"/version", std::string(80, 'v'), true},
             {"/version", std::string(81, 'v'), false},
             {"/build", std::string(80, 'b'), true},
             {"/build", std::string(81, 'b'), false},
             {"/memoryDiagnostics/samples", many, false},
             {"/memoryDiagnostics/samples", at_limit, true},
             {"/memoryDiagnostics/samplingIntervalMs", 5000, false},
             {"/memoryDiagnostics/sampleLimit", 200, false},
             {"/memoryDiagnostics", nullptr, true},
         }) {
        json record = sample_record();
        record[json::json_pointer(c.pointer)] = c.value;
        // Validation answers with the same message for every refused value, so the pointer and
        // value are printed to tell which row failed.
        EXPECT_EQ(outcome(record), c.valid ? "ok" : "诊断信息格式无效") << c.pointer << " = " << c.value.dump();
    }
}

TEST(DiagnosticsRecord, TheFileTextIsPythonsIndentedDumpOfTheRecordInDeclaredOrder) {
    auto record = read_and_check(sample_record());
    ASSERT_TRUE(record) << record.error();
    // The sample gives its second measurement and replayRetention as positional arrays, while the
    // expected text has them as keyed objects. This shows that both input forms end in the same
    // output, with absent values written as null.
    EXPECT_EQ(preview_diagnostics_text(*record), python_dumps(sample_expected_record));

    // Without the optional records: memoryBytes stays as null, the two records are left out.
    json bare = sample_record();
    bare.erase("memoryDiagnostics");
    bare.erase("replayRetention");
    bare["memoryBytes"] = 42;
    auto minimal = read_and_check(bare);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(preview_diagnostics_text(*minimal),
              "{\n  \"formatVersion\": 1,\n  \"createdAt\": \"2026-12-14T08:00:00.000Z\",\n"
              "  \"version\": \"1.0.12-beta.1\",\n  \"build\": \"预览版 \\\"夜\\\"\\n\\t\\u0001\",\n"
              "  \"platform\": \"Web Preview\",\n  \"dataMode\": \"mock\",\n  \"memoryBytes\": 42,\n"
              "  \"updateMode\": \"in-app\"\n}");
    // An empty list stays on one line as [], as Python prints it. The newline straight after it
    // also shows that samples is the last member of its object.
    minimal->memory_diagnostics = MemoryDiagnostics{10000, 180, {}};
    EXPECT_NE(preview_diagnostics_text(*minimal).find("\"samples\": []\n"), std::string::npos);
}

// Stands in for the system's file manager. It notes each path before deciding whether to fail, so
// the list also contains calls that were answered with an error.
class FakeRevealer : public platform::FileRevealer {
public:
    Status reveal(const fs::path& file) override {
        revealed.push_back(file);
        if (failure) return fail(*failure);
        return {};
    }
    std::vector<fs::path> revealed;
    // When set, it is returned as the error of each later reveal call.
    std::optional<std::string> failure;
};

TEST(DiagnosticsExport, WritesANewFileNamedByTheClockAndNeverOverwrites) {
    test::TempDir downloads;
    DiagnosticsExportState state;
    auto record = read_and_check(sample_record());
    ASSERT_TRUE(record);
    // The file name carries the full nanosecond count, so two exports collide only when they are
    // given the same instant.
    const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1765699200123456789));

    auto path = write_diagnostics_export(state, downloads.path(), *record, now);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (downloads.path() / "quorvel-preview-diagnostics-1765699200123456789.json").string());
    EXPECT_EQ(test::read_file(*path), preview_diagnostics_text(*record));
    EXPECT_EQ(*state.last_export().value(), fs::path(*path));

    // The same instant again: the file exists, so the export fails and the state keeps its path.
    test::write_file(*path, "kept");
    // The file was overwritten with "kept" beforehand, so a second export that replaced or
    // truncated it would show in the content check below.
    auto again = write_diagnostics_export(state, downloads.path(), *record, now);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "无法创建诊断文件：File exists");
    EXPECT_EQ(test::read_file(*path), "kept");

    // One second before 1970 gives a negative count since the epoch. The export is refused, and
    // the remembered path is still that of the first one.
    auto before_1970 = write_diagnostics_export(state, downloads.path(), *record,
                                                std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
    EXPECT_FALSE(before_1970);
    EXPECT_EQ(*state.last_export().value(), fs::path(*path));
}

TEST(DiagnosticsExport, AFailedWriteLeavesNoPartialFileAndKeepsTheState) {
    test::TempDir downloads;
    DiagnosticsExportState state;
    auto record = read_and_check(sample_record());
    ASSERT_TRUE(record);
    // A file size limit below the record's size makes the write fail (EFBIG) after creation.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns EFBIG instead and the error path can be tested.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again afterwards.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto failed = write_diagnostics_export(state, downloads.path(), *record, std::chrono::system_clock::now());
    // Limit and handler are put back before the first assertion on the result, because a failing
    // ASSERT leaves the test and the limit applies to the whole process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "无法写入诊断文件：File too large");
    // Creation had already succeeded when the write failed, so an empty directory means that the
    // export removed its own unfinished file.
    EXPECT_TRUE(fs::is_empty(downloads.path()));
    EXPECT_FALSE(state.last_export().value());
}

TEST(DiagnosticsExport, RevealShowsOnlyAnExistingRegularFile) {
    test::TempDir downloads;
    FakeRevealer revealer;
    const fs::path file = downloads.path() / "export.json";
    test::write_file(file, "{}");
    fs::create_symlink(file, downloads.path() / "link.json");

    // A link counts as a regular file as long as its target is one. The directory is refused with
    // the same message as a missing file.
    EXPECT_TRUE(reveal_diagnostics_file(file, revealer));
    EXPECT_TRUE(reveal_diagnostics_file(downloads.path() / "link.json", revealer));
    EXPECT_EQ(reveal_diagnostics_file(downloads.path(), revealer).error(), "诊断文件已移动或删除");
    fs::remove(file);
    EXPECT_EQ(reveal_diagnostics_file(file, revealer).error(), "诊断文件已移动或删除");
    // The link itself is still there but now points to nothing, so it is refused like the deleted
    // file.
    EXPECT_EQ(reveal_diagnostics_file(downloads.path() / "link.json", revealer).error(), "诊断文件已移动或删除");
    // Refused paths never reached the revealer, and the link was handed over under its own path
    // rather than its target's.
    EXPECT_EQ(revealer.revealed, (std::vector<fs::path>{file, downloads.path() / "link.json"}));

    test::write_file(file, "{}");
    revealer.failure = "no file manager";
    // An error from the revealer itself is passed on unchanged, not replaced by the message for a
    // moved file.
    EXPECT_EQ(reveal_diagnostics_file(file, revealer).error(), "no file manager");
}

}  // namespace
}  // namespace quorvel::desktop
