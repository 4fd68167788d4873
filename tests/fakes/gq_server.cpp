/*
 * Compiles the Java station server once per test program, runs it as a child process and collects
 * the lines it prints. A reader thread takes the child's output from a pipe and stores each line
 * with its arrival time under one mutex, while the test's threads wait on or query that list. The
 * constructor returns only once the port line has come, the wait for it has timed out, or the
 * start has failed.
 */
#include "fakes/gq_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "build_paths.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// The compiled classes, removed when the test program ends.
struct GqServerClassFolder {
    fs::path path;
    ~GqServerClassFolder() {
        // The error code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Compiles the Java sources once per test program; answers the class folder, or "" without Java.
std::string gq_server_classes() {
    static std::once_flag once;
    static std::string classes;
    static GqServerClassFolder folder;
    std::call_once(once, [] {
        const fs::path sources = fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fakes" / "gq_server";
        // The process id keeps test programs that run at the same time out of each other's folder.
        const fs::path output = fs::temp_directory_path() / ("quorvel-gq-server-" + std::to_string(::getpid()));
        fs::create_directories(output);
        // Set before javac runs, so the folder is removed at exit even when compiling fails.
        folder.path = output;
        std::string command = "javac -nowarn -d '" + output.string() + "'";
        for (const auto& entry : fs::recursive_directory_iterator(sources)) {
            if (entry.path().extension() == ".java") command += " '" + entry.path().string() + "'";
        }
        // A non-zero status leaves `classes` empty, which the constructor takes as a reason not to
        // start.
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) classes = output.string();
    });
    return classes;
}

}  // namespace

// An early return leaves `port_` at 0, so running() answers false.
FakeGqServer::FakeGqServer(const std::string& mode) {
    const std::string classes = gq_server_classes();
    if (classes.empty()) return;
    platform::SpawnRequest request;
    request.program = "java";
    request.arguments = {"-Xshare:auto", "-XX:TieredStopAtLevel=1", "-cp", classes, "FakeGqServer", mode};
    auto started = platform::process_spawner().spawn_with_output(request);
    if (!started) return;
    child_ = std::move(started).value();
    // The thread takes over the descriptor from the child object and closes it when reading ends.
    reader_ = std::thread([this, pipe = child_->take_output().release()] { read_output(pipe); });
    auto first = wait_for_line([](const std::string& line) { return line.rfind("PORT ", 0) == 0; },
                               std::chrono::seconds(30));
    // "PORT 40123" gives 40123, the text after the five characters of the prefix.
    if (!first.empty()) port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
}

FakeGqServer::~FakeGqServer() {
    // The child must end first: that closes its end of the pipe, read() then returns 0 and the
    // join can finish.
    if (child_) (void)child_->terminate_and_wait();
    if (reader_.joinable()) reader_.join();
}

void FakeGqServer::read_output(int pipe) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        // One read may hold part of a line or several lines. "HAND" followed by "SHAKE\nREQ"
        // stores "HANDSHAKE" and keeps "REQ" pending for the next read.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending.substr(0, end));
            line_times_.push_back(std::chrono::steady_clock::now());
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    ::close(pipe);
}

std::string FakeGqServer::wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::string found;
    // The search starts at the oldest line each time, so a line that came before the call matches
    // at once. `wanted` runs under the mutex and must not call back into this object.
    changed_.wait_for(lock, timeout, [&] {
        auto hit = std::find_if(lines_.begin(), lines_.end(), wanted);
        if (hit == lines_.end()) return false;
        found = *hit;
        return true;
    });
    return found;
}

std::vector<std::string> FakeGqServer::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t FakeGqServer::count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

std::vector<std::chrono::steady_clock::time_point> FakeGqServer::arrival_times(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Both vectors grow under the same lock, so index i names the same line in each.
        if (lines_[i] == line) times.push_back(line_times_[i]);
    }
    return times;
}

}  // namespace quorvel::test
