/*
 * Reads process parents and memory counters from text files below a /proc root. Each call reads
 * the files afresh; only the root and the own process id are kept. A process can end between two
 * reads, so a file that cannot be opened means a skipped entry or no counters, not an error.
 */
#include "platform/process_memory.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "support/text_trim.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// The /proc files read here are a few kilobytes; anything longer is cut off.
constexpr std::size_t kMaxProcFileBytes = 64 * 1024;

std::optional<std::string> read_small_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads into a fixed buffer because /proc files generally report a size of zero, so the length
    // cannot be asked for beforehand.
    std::string content(kMaxProcFileBytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means a real read error.
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The whole text must be a number: "12" parses, while "12a", an empty text and a value too large
// for T give none.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "Name:   1234 kB" lines of status and smaps_rollup, in bytes.
std::map<std::string, std::uint64_t, std::less<>> kilobyte_fields(std::string_view content) {
    std::map<std::string, std::uint64_t, std::less<>> fields;
    while (!content.empty()) {
        auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = support::trim_line(line.substr(colon + 1));
        if (!value.ends_with(" kB")) continue;
        if (auto kilobytes = parse_number<std::uint64_t>(support::trim_line(value.substr(0, value.size() - 3)))) {
            // The bound keeps the multiplication by 1024 from wrapping around. If a name occurs
            // twice, emplace keeps the first value.
            if (*kilobytes <= UINT64_MAX / 1024) fields.emplace(std::string(line.substr(0, colon)), *kilobytes * 1024);
        }
    }
    return fields;
}

// The parent id from /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may
// hold spaces and parentheses, so the fields are counted from the last ")".
std::optional<ProcessId> parent_from_stat(std::string_view stat) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // For "42 (a) b) S 7 42" the rest is "S 7 42"; dropping the state leaves "7 42", and the
    // parent is 7.
    std::string_view rest = support::trim_line(stat.substr(close + 1));
    auto state_end = rest.find(' ');
    if (state_end == std::string_view::npos) return std::nullopt;
    rest = support::trim_line(rest.substr(state_end + 1));
    return parse_number<ProcessId>(rest.substr(0, rest.find(' ')));
}

}  // namespace

ProcProcessMemory::ProcProcessMemory(fs::path root, std::optional<ProcessId> self)
    : root_(std::move(root)), self_(self.value_or(static_cast<ProcessId>(::getpid()))) {}

Result<std::vector<ProcessEntry>> ProcProcessMemory::list_processes() const {
    std::error_code error;
    fs::directory_iterator entries(root_, error);
    if (error) return fail(error.message());
    std::vector<ProcessEntry> processes;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return fail(error.message());
        auto id = parse_number<ProcessId>(it->path().filename().string());
        // The root also holds entries that are not processes, such as "self" and "meminfo"; their
        // names do not parse as numbers.
        if (!id) continue;
        // A process that ended since the folder was listed is simply not there.
        auto stat = read_small_file(it->path() / "stat");
        if (!stat) continue;
        if (auto parent = parent_from_stat(*stat)) processes.push_back({*id, *parent});
    }
    return processes;
}

std::optional<ProcessMemoryCounters> ProcProcessMemory::counters(ProcessId process) const {
    const fs::path folder = root_ / std::to_string(process);
    auto status = read_small_file(folder / "status");
    if (!status) return std::nullopt;
    auto fields = kilobyte_fields(*status);
    auto rss = fields.find("VmRSS");
    // Kernel threads and ended processes have no memory of their own to report.
    if (rss == fields.end()) return std::nullopt;
    ProcessMemoryCounters counters;
    counters.working_set_bytes = rss->second;
    auto data = fields.find("VmData");
    auto stack = fields.find("VmStk");
    // A missing field counts as zero, so this sum is always set, unlike the private working set
    // below.
    counters.private_usage_bytes =
        (data == fields.end() ? 0 : data->second) + (stack == fields.end() ? 0 : stack->second);
    // This file may be unreadable even when status is readable. The counter then stays empty, so
    // callers can tell "unknown" from zero.
    if (auto rollup = read_small_file(folder / "smaps_rollup")) {
        auto resident = kilobyte_fields(*rollup);
        auto clean = resident.find("Private_Clean");
        auto dirty = resident.find("Private_Dirty");
        // Both fields are required, since one alone would give too small a sum. With 100 kB clean
        // and 300 kB dirty the result is 409600 bytes.
        if (clean != resident.end() && dirty != resident.end()) {
            counters.private_working_set_bytes = clean->second + dirty->second;
        }
    }
    return counters;
}

const ProcessMemory& process_memory() {
    static const ProcProcessMemory memory;
    return memory;
}

}  // namespace quorvel::platform
