/*
 * Turns a JSON record into a typed one, checks its values, writes it out again as a new JSON file
 * and reveals that file on request. Reading runs through nested Reader specialisations, which
 * refuse unknown keys before they take their fields. The text is then rebuilt from the typed
 * record, not copied from the input. Writing does not validate, so validate_preview_diagnostics
 * has to come first. The path of a finished export goes into DiagnosticsExportState under its
 * lock, where last_export finds it later.
 */
#include "desktop/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/file_revealer.hpp"
#include "support/json_or_null.hpp"
#include "support/json_read.hpp"

namespace quorvel::desktop {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The order has to match the MemoryMetric enumerators, because a word's position is cast to the
// enum on reading and back on writing: "js-heap" is position 2 both ways. Reordering one side
// alone would silently change the metric.
constexpr std::array<std::string_view, 4> kMetricWords = {"private-working-set", "private-commit", "js-heap",
                                                          "working-set-sum"};
// Compared exactly and with case during validation, so "windows" passes and "Windows" does not.
constexpr std::array<std::string_view, 6> kPlatformWords = {"windows",     "linux", "macos",
                                                            "Web Preview", "other", "unavailable"};

// Two words a and b come out as "`a`, `b`"; an empty list gives an empty text.
std::string quoted_list(std::initializer_list<std::string_view> words) {
    std::string text;
    for (auto word : words) text += (text.empty() ? "`" : ", `") + std::string(word) + "`";
    return text;
}

// Every key of an object record must be one of its fields.
Status refuse_unknown_fields(const json& value, std::initializer_list<std::string_view> fields) {
    // A value that is not an object has no keys to check and passes here; it is left to the
    // RecordReader that the callers create next.
    if (!value.is_object()) return {};
    for (const auto& [key, _] : value.items()) {
        if (std::find(fields.begin(), fields.end(), key) == fields.end())
            return fail("unknown field `" + key + "`, expected one of " + quoted_list(fields));
    }
    return {};
}

// The record reader keeps a failure while the remaining fields are still being read, so the
// callers need a single check at the end. After a failure `value` may be partly filled and is
// dropped.
template <class T>
Result<T> finish(json_read::RecordReader& record, T value) {
    if (record.failed()) return fail(record.error());
    return value;
}

}  // namespace
}  // namespace quorvel::desktop

namespace quorvel::json_read {

using namespace quorvel::desktop;

// Accepts whole numbers from 0 to 255. A JSON 1.0 is stored as a floating-point number and is
// refused as the wrong type.
template <>
struct Reader<std::uint8_t> {
    static Result<std::uint8_t> read(const json& value) {
        if (!value.is_number_integer()) return fail(invalid_type(value, "u8"));
        // The library stores integers as signed or unsigned, and each kind is compared in its own
        // type. Reading a huge unsigned value as signed could turn it negative, and -1 read as
        // unsigned would become huge.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= 255
                              : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
        // The message shows the number in its stored kind, so -1 is reported as -1 and 300 as 300.
        if (!fits) {
            auto number = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                     : std::to_string(value.get<std::int64_t>());
            return fail("invalid value: integer `" + number + "`, expected u8");
        }
        // The value is known to be within 0 to 255 here, so neither conversion changes it.
        return static_cast<std::uint8_t>(value.get<std::uint64_t>());
    }
};

template <>
struct Reader<MemoryMetric> {
    static Result<MemoryMetric> read(const json& value) {
        if (!value.is_string()) return fail(invalid_type(value, "a memory metric"));
        const auto& word = value.get_ref<const std::string&>();
        auto found = std::find(kMetricWords.begin(), kMetricWords.end(), word);
        if (found == kMetricWords.end()) {
            // The words are listed one by one because an initializer list cannot be built from an
            // array; a fifth metric has to be added here too.
            return fail("unknown variant `" + word + "`, expected one of " +
                        quoted_list({kMetricWords[0], kMetricWords[1], kMetricWords[2], kMetricWords[3]}));
        }
        // The position in the table is the enum value.
        return static_cast<MemoryMetric>(found - kMetricWords.begin());
    }
};

// The specialisations stand innermost first: a map snapshot is part of a sample, and samples are
// part of the memory diagnostics. C++ requires each one to be declared before a use that would
// instantiate the general template.
template <>
struct Reader<MapMemorySnapshot> {
    static Result<MapMemorySnapshot> read(const json& value) {
        // A named list keeps its backing array alive to the end of the function, so both the key
        // check and the record reader can use it.
        const std::initializer_list<std::string_view> fields = {"active", "canvasPixels", "instancesCreated"};
        if (auto known = refuse_unknown_fields(value, fields); !known) return std::move(known).take_error();
        RecordReader record(value, "MapMemorySnapshot", fields);
        MapMemorySnapshot map;
        map.active = record.required<bool>("active");
        map.canvas_pixels = record.required<std::uint64_t>("canvasPixels");
        map.instances_created = record.required<std::uint64_t>("instancesCreated");
        return finish(record, map);
    }
};

// Just the time stamp is required. A measurement that could not be taken may be absent, and is
// written as null later.
template <>
struct Reader<MemorySample> {
    static Result<MemorySample> read(const json& value) {
        const std::initializer_list<std::string_view> fields = {
            "at", "processBytes", "metric", "privateCommitBytes", "jsHeapBytes", "jsHeapCapacityBytes", "map"};
        if (auto known = refuse_unknown_fields(value, fields); !known) return std::move(known).take_error();
        RecordReader record(value, "MemorySample", fields);
        MemorySample sample;
        sample.at = record.required<std::uint64_t>("at");
        sample.process_bytes = record.optional<std::uint64_t>("processBytes");
        sample.metric = record.optional<MemoryMetric>("metric");
        sample.private_commit_bytes = record.optional<std::uint64_t>("privateCommitBytes");
        sample.js_heap_bytes = record.optional<std::uint64_t>("jsHeapBytes");
        sample.js_heap_capacity_bytes = record.optional<std::uint64_t>("jsHeapCapacityBytes");
        sample.map = record.optional<MapMemorySnapshot>("map");
        return finish(record, std::move(sample));
    }
};

// The limit and interval are taken as they come; validate_preview_diagnostics compares them with
// the expected values.
template <>
struct Reader<MemoryDiagnostics> {
    static Result<MemoryDiagnostics> read(const json& value) {
        const std::initializer_list<std::string_view> fields = {"samplingIntervalMs", "sampleLimit", "samples"};
        if (auto known = refuse_unknown_fields(value, fields); !known) return std::move(known).take_error();
        RecordReader record(value, "MemoryDiagnostics", fields);
        MemoryDiagnostics memory;
        memory.sampling_interval_ms = record.required<std::uint64_t>("samplingIntervalMs");
        memory.sample_limit = record.required<std::uint64_t>("sampleLimit");
        memory.samples = record.required<std::vector<MemorySample>>("samples");
        return finish(record, std::move(memory));
    }
};

// The block as a whole is optional in the record, but once it is present all five numbers are
// required.
template <>
struct Reader<ReplayRetention> {
    static Result<ReplayRetention> read(const json& value) {
        const std::initializer_list<std::string_view> fields = {"memoryBytes", "pendingBytes", "writingBytes",
                                                                "pendingFrames", "stations"};
        if (auto known = refuse_unknown_fields(value, fields); !known) return std::move(known).take_error();
        RecordReader record(value, "ReplayRetention", fields);
        ReplayRetention retention;
        retention.memory_bytes = record.required<std::uint64_t>("memoryBytes");
        retention.pending_bytes = record.required<std::uint64_t>("pendingBytes");
        retention.writing_bytes = record.required<std::uint64_t>("writingBytes");
        retention.pending_frames = record.required<std::uint64_t>("pendingFrames");
        retention.stations = record.required<std::uint64_t>("stations");
        return finish(record, retention);
    }
};

}  // namespace quorvel::json_read

namespace quorvel::desktop {

// Checks structure, not meaning: a formatVersion of 2 is read without complaint and refused by the
// validation, while 256 fails here because it does not fit the field.
Result<PreviewDiagnostics> read_preview_diagnostics(const json& value) {
    const std::initializer_list<std::string_view> fields = {
        "formatVersion", "createdAt",  "version",           "build",          "platform", "dataMode",
        "memoryBytes",   "updateMode", "memoryDiagnostics", "replayRetention"};
    if (auto known = refuse_unknown_fields(value, fields); !known) return std::move(known).take_error();
    json_read::RecordReader record(value, "PreviewDiagnostics", fields);
    PreviewDiagnostics diagnostics;
    diagnostics.format_version = record.required<std::uint8_t>("formatVersion");
    diagnostics.created_at = record.required<std::string>("createdAt");
    diagnostics.version = record.required<std::string>("version");
    diagnostics.build = record.required<std::string>("build");
    diagnostics.platform = record.required<std::string>("platform");
    diagnostics.data_mode = record.required<std::string>("dataMode");
    diagnostics.memory_bytes = record.optional<std::uint64_t>("memoryBytes");
    diagnostics.update_mode = record.required<std::string>("updateMode");
    diagnostics.memory_diagnostics = record.optional<MemoryDiagnostics>("memoryDiagnostics");
    diagnostics.replay_retention = record.optional<ReplayRetention>("replayRetention");
    return finish(record, std::move(diagnostics));
}

// Every broken rule gives the same message, so the caller does not learn which field was at fault.
// The length limits count bytes, not characters, so text outside ASCII reaches them sooner.
Status validate_preview_diagnostics(const PreviewDiagnostics& record) {
    auto one_of = [](const std::string& word, auto& words) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    constexpr std::array<std::string_view, 2> data_modes = {"mock", "remote"};
    bool valid = record.format_version == 1 && record.created_at.size() <= 64 && record.version.size() <= 80 &&
                 record.build.size() <= 80 && one_of(record.platform, kPlatformWords) &&
                 one_of(record.data_mode, data_modes) && record.update_mode == "in-app";
    // A record without memory diagnostics is valid. When they are present, the limit and interval
    // must match exactly, while the number of samples may be anything from 0 to 180; 180 samples
    // at 10000 ms cover 30 minutes.
    if (valid && record.memory_diagnostics) {
        const auto& memory = *record.memory_diagnostics;
        valid = memory.samples.size() <= 180 && memory.sample_limit == 180 && memory.sampling_interval_ms == 10000;
    }
    if (!valid) return fail(kInvalidDiagnosticsMessage);
    return {};
}

namespace {


// Absent measurements keep their key with a null value, so all samples in the file have the same
// keys.
ordered_json sample_json(const MemorySample& sample) {
    ordered_json out = ordered_json::object();
    out["at"] = sample.at;
    out["processBytes"] = support::json_or_null<ordered_json>(sample.process_bytes);
    out["metric"] =
        sample.metric ? ordered_json(kMetricWords[static_cast<std::size_t>(*sample.metric)]) : ordered_json(nullptr);
    out["privateCommitBytes"] = support::json_or_null<ordered_json>(sample.private_commit_bytes);
    out["jsHeapBytes"] = support::json_or_null<ordered_json>(sample.js_heap_bytes);
    out["jsHeapCapacityBytes"] = support::json_or_null<ordered_json>(sample.js_heap_capacity_bytes);
    if (sample.map) {
        out["map"] = ordered_json::object();
        out["map"]["active"] = sample.map->active;
        out["map"]["canvasPixels"] = sample.map->canvas_pixels;
        out["map"]["instancesCreated"] = sample.map->instances_created;
    } else {
        out["map"] = nullptr;
    }
    return out;
}

}  // namespace

// ordered_json keeps keys in the order of insertion, so the order of these assignments is the
// order in the file.
std::string preview_diagnostics_text(const PreviewDiagnostics& record) {
    ordered_json out = ordered_json::object();
    out["formatVersion"] = record.format_version;
    out["createdAt"] = record.created_at;
    out["version"] = record.version;
    out["build"] = record.build;
    out["platform"] = record.platform;
    out["dataMode"] = record.data_mode;
    out["memoryBytes"] = support::json_or_null<ordered_json>(record.memory_bytes);
    out["updateMode"] = record.update_mode;
    // Unlike memoryBytes, which becomes null, this block and the next are left out altogether when
    // absent.
    if (record.memory_diagnostics) {
        const auto& memory = *record.memory_diagnostics;
        ordered_json samples = ordered_json::array();
        for (const auto& sample : memory.samples) samples.push_back(sample_json(sample));
        out["memoryDiagnostics"] = ordered_json::object();
        out["memoryDiagnostics"]["samplingIntervalMs"] = memory.sampling_interval_ms;
        out["memoryDiagnostics"]["sampleLimit"] = memory.sample_limit;
        out["memoryDiagnostics"]["samples"] = std::move(samples);
    }
    if (record.replay_retention) {
        const auto& retention = *record.replay_retention;
        // The reference points into `out`, whose entries may move when a key is added. Nothing may
        // be inserted into `out` itself while `written` is in use.
        ordered_json& written = out["replayRetention"] = ordered_json::object();
        written["memoryBytes"] = retention.memory_bytes;
        written["pendingBytes"] = retention.pending_bytes;
        written["writingBytes"] = retention.writing_bytes;
        written["pendingFrames"] = retention.pending_frames;
        written["stations"] = retention.stations;
    }
    constexpr int kIndent = 2;
    constexpr bool kEnsureAscii = false;
    // With the default handler a string that is not valid UTF-8 would make dump throw; here the
    // bad bytes are replaced. Characters outside ASCII are written as they are, not as escapes.
    return out.dump(kIndent, ' ', kEnsureAscii, json::error_handler_t::replace);
}

// Taking the lock can fail, hence the two stars below: the first opens the result, the second
// reaches the guarded path. A new path replaces the earlier one.
Status DiagnosticsExportState::store(std::filesystem::path path) {
    auto lock = path_.lock(kPoisonedStateMessage);
    if (!lock) return std::move(lock).take_error();
    **lock = std::move(path);
    return {};
}

// The path is copied out while the lock is held, so the caller's copy is not affected by a later
// export.
Result<std::optional<std::filesystem::path>> DiagnosticsExportState::last_export() {
    auto lock = path_.lock(kPoisonedStateMessage);
    if (!lock) return std::move(lock).take_error();
    return **lock;
}

// One second after the epoch gives "quorvel-preview-diagnostics-1000000000.json". A clock set
// before 1970 is refused, as it would put a minus sign into the name. Two calls can get the same
// name if the clock has not advanced; the exclusive open catches that.
Result<std::string> diagnostics_file_name(std::chrono::system_clock::time_point now) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (since_epoch < 0) return fail("系统时间早于 1970-01-01");
    return "quorvel-preview-diagnostics-" + std::to_string(since_epoch) + ".json";
}

namespace {

// Closes the file if the function is left early. It drops the result of fclose, so the normal path
// releases the pointer and closes the file itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads errno at the time of the call, so nothing that may change errno should come between the
// failure and this.
std::string io_error(const char* what) { return std::string(what) + "：" + std::strerror(errno); }

}  // namespace

Result<std::string> write_diagnostics_export(DiagnosticsExportState& state, const std::filesystem::path& downloads,
                                             const PreviewDiagnostics& record,
                                             std::chrono::system_clock::time_point now) {
    auto name = diagnostics_file_name(now);
    if (!name) return std::move(name).take_error();
    const std::filesystem::path path = downloads / *name;
    // The text is complete before the file is created, so an exception while building it leaves no
    // empty file behind.
    const std::string text = preview_diagnostics_text(record);

    // "x": the file must be new, so an earlier export is never overwritten.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbx"));
    // Nothing is removed here: if the name was already taken, the file belongs to an earlier
    // export.
    if (!file) return fail(io_error("无法创建诊断文件"));
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Saved at once because fclose may overwrite errno.
    const int write_errno = errno;
    // Buffered bytes may reach the disk only on closing, so a full disk can first show up here and
    // the result counts as much as that of the write. release() keeps the deleter from closing the
    // file twice.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        // The first failure is the one reported: the saved code if the write fell short, otherwise
        // the one fclose has just set.
        errno = written ? errno : write_errno;
        // Built before the removal, which may change errno.
        std::string message = io_error("无法写入诊断文件");
        std::error_code ignored;
        std::filesystem::remove(path, ignored);  // no half-written export is left behind
        return fail(message);
    }
    // Reached once the file is written and closed, so a failed export leaves the previously stored
    // path in place.
    if (auto stored = state.store(path); !stored) return std::move(stored).take_error();
    return path.string();
}

Status reveal_diagnostics_file(const std::filesystem::path& path, platform::FileRevealer& revealer) {
    std::error_code error;
    // The file may have been moved or deleted since the export. With an error code passed in, a
    // failed lookup gives false instead of throwing and is answered in the same way.
    if (!std::filesystem::is_regular_file(path, error)) return fail(kExportGoneMessage);
    // The revealer gets a full path, so it does not depend on the current directory.
    auto absolute = std::filesystem::absolute(path, error);
    if (error) return fail(kExportGoneMessage);
    return revealer.reveal(absolute);
}

}  // namespace quorvel::desktop
