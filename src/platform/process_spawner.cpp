#include "platform/process_spawner.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

class PosixSpawner final : public ProcessSpawner {
public:
    Result<pid_t> spawn(const SpawnRequest& request) override {
        if (request.program.empty()) return fail("no program to start");
        std::vector<std::string> argument_texts{request.program};
        argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
        auto argv = pointers(argument_texts);
        auto environment_texts = merged_environment(request.environment);
        auto envp = pointers(environment_texts);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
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
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        pid_t pid = 0;
        bool search = request.program.find('/') == std::string::npos;
        int error = search
                        ? posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data())
                        : posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) return fail("cannot start " + request.program + ": " + std::strerror(error));
        if (request.detached) {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
        return pid;
    }
};

}  // namespace

ProcessSpawner& process_spawner() {
    static PosixSpawner spawner;
    return spawner;
}

Result<fs::path> executable_path() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot determine the executable: " + error.message());
    return path;
}

Result<fs::path> resource_folder() {
    auto executable = executable_path();
    if (!executable) return executable;
    return executable->parent_path();
}

Status restart_executable(const std::vector<std::string>& arguments) {
    auto executable = executable_path();
    if (!executable) return std::move(executable).take_error();
    std::vector<std::string> texts{executable->string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    auto argv = pointers(texts);
    ::execv(executable->c_str(), argv.data());
    return fail(std::string("cannot restart: ") + std::strerror(errno));
}

}  // namespace quorvel::platform
