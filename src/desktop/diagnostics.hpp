#pragma once
// The diagnostics export: the front end collects a `PreviewDiagnostics` record,
// the program checks its shape and bounds, writes it as indented JSON into the
// Downloads folder under a new time-stamped name and remembers the file, which
// the user can then be shown in the file manager. The program adds nothing of
// its own to the record.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel::platform {
class FileRevealer;
}

namespace quorvel::desktop {

enum class MemoryMetric { private_working_set, private_commit, js_heap, working_set_sum };

struct MapMemorySnapshot {
    bool active = false;
    std::uint64_t canvas_pixels = 0;
    std::uint64_t instances_created = 0;
};

// One memory reading, oldest first.
struct MemorySample {
    std::uint64_t at = 0;  // Unix milliseconds
    std::optional<std::uint64_t> process_bytes;
    std::optional<MemoryMetric> metric;  // what `process_bytes` measures
    std::optional<std::uint64_t> private_commit_bytes;
    std::optional<std::uint64_t> js_heap_bytes;
    std::optional<std::uint64_t> js_heap_capacity_bytes;
    std::optional<MapMemorySnapshot> map;
};

struct MemoryDiagnostics {
    std::uint64_t sampling_interval_ms = 0;
    std::uint64_t sample_limit = 0;
    std::vector<MemorySample> samples;
};

struct ReplayRetention {
    std::uint64_t memory_bytes = 0;
    std::uint64_t pending_bytes = 0;
    std::uint64_t writing_bytes = 0;
    std::uint64_t pending_frames = 0;
    std::uint64_t stations = 0;
};

struct PreviewDiagnostics {
    std::uint8_t format_version = 0;
    std::string created_at;
    std::string version;
    std::string build;
    std::string platform;
    std::string data_mode;
    std::optional<std::uint64_t> memory_bytes;
    std::string update_mode;
    std::optional<MemoryDiagnostics> memory_diagnostics;
    std::optional<ReplayRetention> replay_retention;
};

inline constexpr const char* kInvalidDiagnosticsMessage = "诊断信息格式无效";
inline constexpr const char* kNothingExportedMessage = "尚未导出诊断信息";
inline constexpr const char* kExportGoneMessage = "诊断文件已移动或删除";
inline constexpr const char* kPoisonedStateMessage = "poisoned lock: another task failed inside";

// Reads the record strictly: each of its five records as an object or as an
// array of its fields in order; unknown and missing required keys are refused;
// integers must be whole, non-negative and fit their type. The error is the
// reader's message (the caller names the argument).
Result<PreviewDiagnostics> read_preview_diagnostics(const nlohmann::json& value);

// The bounds and fixed values of the record; fails with "诊断信息格式无效".
Status validate_preview_diagnostics(const PreviewDiagnostics& record);

// The file's contents: two-space indentation, keys in declared order, optional
// sample fields and `memoryBytes` written as null, `memoryDiagnostics` and
// `replayRetention` left out when absent, no final line break.
std::string preview_diagnostics_text(const PreviewDiagnostics& record);

// The path of the last successful export. Guarded by one lock, held only to copy
// or replace the path; an earlier holder that failed inside makes it answer
// "poisoned lock: another task failed inside".
class DiagnosticsExportState {
public:
    Status store(std::filesystem::path path);
    Result<std::optional<std::filesystem::path>> last_export();

private:
    Guarded<std::optional<std::filesystem::path>> path_;
};

// "quorvel-preview-diagnostics-<nanoseconds since 1970>.json".
Result<std::string> diagnostics_file_name(std::chrono::system_clock::time_point now);

// The blocking writer: creates a new file (never overwrites) in `downloads`
// named by `now`, writes the record and stores the path in `state`. Answers the
// path as text. A file that could not be written completely is removed again and
// the state keeps its earlier path.
Result<std::string> write_diagnostics_export(DiagnosticsExportState& state, const std::filesystem::path& downloads,
                                             const PreviewDiagnostics& record,
                                             std::chrono::system_clock::time_point now);

// The blocking reveal: the path must still name a regular file (links followed),
// else "诊断文件已移动或删除"; then the file manager shows it.
Status reveal_diagnostics_file(const std::filesystem::path& path, platform::FileRevealer& revealer);

}  // namespace quorvel::desktop
