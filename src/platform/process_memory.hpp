#pragma once
// The processes of the system and the memory each one uses, for the program's
// memory overlay (its own process tree: itself, its web-view processes and its
// child processes).
//
// On Linux the counters come from /proc:
//   working set          VmRSS of /proc/<pid>/status (the resident set)
//   private working set  Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup
//                        (resident pages no other process shares)
//   private usage        VmData + VmStk of /proc/<pid>/status (the private writable
//                        mappings, which is what the kernel's commit accounting charges)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

using ProcessId = std::int64_t;

struct ProcessEntry {
    ProcessId id = 0;
    ProcessId parent = 0;
};

struct ProcessMemoryCounters {
    std::uint64_t working_set_bytes = 0;
    std::uint64_t private_usage_bytes = 0;
    // None where the system gives only the older counters.
    std::optional<std::uint64_t> private_working_set_bytes;
};

class ProcessMemory {
public:
    virtual ~ProcessMemory() = default;
    virtual ProcessId current_process() const = 0;
    // Every process of the system with its parent; an error when the list cannot be read.
    virtual Result<std::vector<ProcessEntry>> list_processes() const = 0;
    // The process's counters; none when it cannot be opened or measured (gone, not ours).
    virtual std::optional<ProcessMemoryCounters> counters(ProcessId process) const = 0;
};

// Reads a /proc tree (the real one by default; tests give a folder of their own).
class ProcProcessMemory final : public ProcessMemory {
public:
    explicit ProcProcessMemory(std::filesystem::path root = "/proc", std::optional<ProcessId> self = std::nullopt);

    ProcessId current_process() const override { return self_; }
    Result<std::vector<ProcessEntry>> list_processes() const override;
    std::optional<ProcessMemoryCounters> counters(ProcessId process) const override;

private:
    std::filesystem::path root_;
    ProcessId self_;
};

const ProcessMemory& process_memory();

}  // namespace quorvel::platform
