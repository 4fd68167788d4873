#pragma once
// Child processes (posix_spawn): the opener's helper, the global-station
// receiver, the downloaded installer, and the program itself on restart.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

struct SpawnRequest {
    // A program name is looked up in PATH; a path containing "/" is used as is.
    std::string program;
    std::vector<std::string> arguments;  // without the program itself
    // Variables added to (or replacing those of) this process's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<std::filesystem::path> working_folder;
    // The child is reaped in the background; nobody waits for it.
    bool detached = false;
    // The child leads a process group of its own (signals to this program's
    // group do not reach it).
    bool new_process_group = false;
};

// Every child starts with descriptors 0 to 2 only, whatever this process has
// open; descriptors this process opens are close-on-exec as well, so that no
// other path into a new program (a library's own spawning, a restart) carries
// a connection along.

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Starts the child and answers its process id, or why it could not start.
    virtual Result<pid_t> spawn(const SpawnRequest& request) = 0;
};

ProcessSpawner& process_spawner();

// The running executable's path (from /proc/self/exe).
Result<std::filesystem::path> executable_path();

// The folder the executable lies in; resources such as "icons" are looked up there.
Result<std::filesystem::path> resource_folder();

// Ends a child that leads its own process group, with everything it started:
// asks politely, then after a second forces it; reaps the child.
void end_process_group(pid_t leader);

// Replaces this process with a fresh start of the same executable and arguments.
// Returns only when that fails.
Status restart_executable(const std::vector<std::string>& arguments);

}  // namespace quorvel::platform
