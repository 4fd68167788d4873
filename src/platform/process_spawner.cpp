/*
 * Starts child processes with posix_spawn, collects their exit statuses, and can replace the
 * running program with a fresh copy of itself. Both spawn methods build the child in
 * start_process; they differ in its standard streams and in who waits for it. Each child has to be
 * waited for exactly once, or it stays a zombie: by a background thread, by ChildProcess, or by
 * the caller holding the pid. After that its pid may belong to another process, which is why
 * ChildProcess remembers that it has reaped.
 */
#include "platform/process_spawner.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "platform/descriptors.hpp"

extern char** environ;

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Going through a map leaves one entry per name, with additions replacing inherited values.
// Splitting at the first "=" keeps later ones in the value: "A=b=c" is A with the value "b=c".
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : additions) variables[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// Builds the null-terminated array that the exec family expects. The pointers lead into `texts`,
// which must outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `request`'s program; `redirect` adds the file actions that set up the
// child's standard streams.
Result<pid_t> start_process(const SpawnRequest& request,
                            const std::function<void(posix_spawn_file_actions_t*)>& redirect) {
    if (request.program.empty()) return fail("no program to start");
    std::vector<std::string> argument_texts{request.program};
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = pointers(argument_texts);
    auto environment_texts = merged_environment(request.environment);
    auto envp = pointers(environment_texts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added. The redirections must come before
    // the close below, because they may copy from a descriptor above 2 that it closes.
    if (redirect) redirect(&actions);
    // A child gets standard input, output and error only: never a feed's
    // connection, a log file or the single-instance socket.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (request.working_folder) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling whatever this process changed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask is set because a blocked signal would otherwise stay blocked in the child,
    // across exec too.
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid, which lets end_process_group
        // address the whole group by that pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    // As in a shell, a name without a slash is looked up in PATH, while one with a slash is used
    // as a path.
    bool search = request.program.find('/') == std::string::npos;
    int error = search
                    ? posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data())
                    : posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) return fail("cannot start " + request.program + ": " + std::strerror(error));
    return pid;
}

// Collects the exit status so that the ended child does not remain a zombie. The thread holds only
// a copy of the pid, so it may outlive the object that started it.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

class PosixSpawner final : public ProcessSpawner {
public:
    Result<pid_t> spawn(const SpawnRequest& request) override {
        auto pid = start_process(request, {});
        // Without `detached`, waiting for the child is left to the caller.
        if (pid && request.detached) reap_in_background(*pid);
        return pid;
    }

    Result<std::unique_ptr<ChildProcess>> spawn_with_output(const SpawnRequest& request) override {
        int ends[2];
        // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the child's
        // copy on descriptor 1, made by dup2, does not inherit the flag.
        if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::string("cannot create a pipe: ") + std::strerror(errno));
        UniqueFd read_end(ends[0]);
        UniqueFd write_end(ends[1]);
        auto pid = start_process(request, [&write_end](posix_spawn_file_actions_t* actions) {
            posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(actions, write_end.get(), 1);
            posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
        });
        if (!pid) return std::move(pid).take_error();
        // The parent's write end closes on return. If it stayed open, the reader would never see
        // the end of the output after the child exits.
        return std::make_unique<ChildProcess>(*pid, std::move(read_end));
    }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ProcessSpawner::spawn_with_output(const SpawnRequest&) {
    return fail("starting a program with captured output is not supported here");
}

// Blocks until a newline, the end of the output or `max_bytes`. The newline is part of the result,
// so a line without one was ended by the stream or the limit. Bytes read after the newline are
// discarded, so the rest of the output cannot be read reliably afterwards.
Result<std::string> read_first_output_line(const UniqueFd& output, std::size_t max_bytes) {
    std::string line;
    char buffer[8192];
    while (line.size() < max_bytes) {
        // Never asks for more than is still allowed: with a limit of 10000, a full first read of
        // 8192 leaves at most 1808 for the next.
        const ssize_t got = ::read(output.get(), buffer, std::min(sizeof buffer, max_bytes - line.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (got == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const auto newline = chunk.find('\n');
        if (newline != std::string_view::npos) {
            line.append(chunk.substr(0, newline + 1));
            break;
        }
        line.append(chunk);
    }
    return line;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}

ChildProcess::~ChildProcess() {
    // Destroying the object does not end the child; it only hands the wait to a background thread.
    if (!reaped_) reap_in_background(pid_);
}

// Does not block: an empty optional means the child is still running. Once a status has been
// returned, further calls fail.
Result<std::optional<int>> ChildProcess::try_exit_code() {
    if (reaped_) return fail("the child has already been waited for");
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return fail(std::strerror(errno));
    if (done == 0) return std::optional<int>{};
    reaped_ = true;
    if (WIFEXITED(status)) return std::optional<int>{WEXITSTATUS(status)};
    // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(status)) return std::optional<int>{128 + WTERMSIG(status)};
    return std::optional<int>{-1};
}

Status ChildProcess::terminate_and_wait() {
    if (reaped_) return {};
    // ESRCH is no failure here, as the wait below still has to settle the child's state.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(std::strerror(errno));
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    // Set even when the wait failed, so the destructor does not start another wait for this pid.
    reaped_ = true;
    if (done < 0) return fail(std::strerror(errno));
    return {};
}

ProcessSpawner& process_spawner() {
    static PosixSpawner spawner;
    return spawner;
}

Result<fs::path> executable_path() {
    std::error_code error;
    // The kernel's link names the running program whatever the working folder or argv[0] is.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot determine the executable: " + error.message());
    return path;
}

Result<fs::path> resource_folder() {
    auto executable = executable_path();
    if (!executable) return executable;
    return executable->parent_path();
}

void end_process_group(pid_t leader) {
    // Zero must not get through: kill with 0 signals this process's own group.
    if (leader <= 0) return;
    ::kill(-leader, SIGTERM);
    ::kill(leader, SIGTERM);
    // Gives the leader about one second, 100 checks 10 ms apart, to end after SIGTERM before
    // SIGKILL follows.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Zero means still running. The pid means it has just been reaped, and -1 that there is no
        // such child left to wait for; both end the wait.
        if (::waitpid(leader, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-leader, SIGKILL);
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
}

namespace {

// Marks every descriptor above standard error close-on-exec, so a restarted
// program starts with none of this one's connections and files.
void close_all_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: walk the open descriptors instead.
    std::error_code error;
    std::vector<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int descriptor = 0;
        auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        // Descriptors 0 to 2 are left alone, so the restarted program keeps its standard streams.
        if (parse_error == std::errc() && end == name.data() + name.size() && descriptor > 2) {
            open.push_back(descriptor);
        }
    }
    for (int descriptor : open) set_close_on_exec(descriptor);
}

}  // namespace

// On success this does not return: the new program takes over the same process and pid. The first
// argument is the executable's path, followed by `arguments`.
Status restart_executable(const std::vector<std::string>& arguments) {
    auto executable = executable_path();
    if (!executable) return std::move(executable).take_error();
    std::vector<std::string> texts{executable->string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    auto argv = pointers(texts);
    close_all_on_exec();
    ::execv(executable->c_str(), argv.data());
    // Reached only when execv failed. This program then carries on with its descriptors open but
    // marked close-on-exec.
    return fail(std::string("cannot restart: ") + std::strerror(errno));
}

}  // namespace quorvel::platform
