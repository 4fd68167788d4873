#pragma once
// Child processes (posix_spawn): the opener's helper, the global-station
// receiver, the downloaded installer, and the program itself on restart.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"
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

// A started child whose output the program reads. Dropping it without a wait
// leaves the child running; it is reaped in the background when it ends.
class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The reading end of the child's standard output (once; invalid afterwards).
    UniqueFd take_output() { return std::move(output_); }
    // Without waiting: the exit code once the child has ended (128 + the signal
    // for a child ended by a signal), none while it runs, or why the test failed.
    Result<std::optional<int>> try_exit_code();
    // Ends the child at once (SIGKILL) and waits for it; nothing when it had ended.
    Status terminate_and_wait();

private:
    pid_t pid_;
    UniqueFd output_;
    bool reaped_ = false;
};

// Reads a child's output up to and including its first line feed, at most
// `max_bytes` bytes, or to its end; an interrupted read is retried. The error is
// the system's text.
Result<std::string> read_first_output_line(const UniqueFd& output, std::size_t max_bytes);

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Starts the child and answers its process id, or why it could not start.
    virtual Result<pid_t> spawn(const SpawnRequest& request) = 0;
    // Starts the child with standard input and error on the null device and
    // standard output into a pipe (`detached` is ignored).
    virtual Result<std::unique_ptr<ChildProcess>> spawn_with_output(const SpawnRequest& request);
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
