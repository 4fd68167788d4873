/*
 * Gives tests temporary folders, a locale with a decimal comma, a host program run as a child
 * process, and JSON to feed it and read from it. spawn_host starts the child with its folders
 * under a given home and with three pipes. run_ipc_host sends all input and collects everything
 * until the host ends, while IpcHostSession keeps the host open for a dialogue. Unless the caller
 * sets QUORVEL_ENDPOINTS, both use the file from offline_endpoints_file, which points service
 * addresses at the local machine.
 */
#include "test_support.hpp"

#include <clocale>
#include <cstdlib>
#include <optional>
#include <vector>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "build_paths.hpp"

namespace quorvel::test {

// create_directory returns false when the folder already exists, so a taken name leads to another
// try and two holders never share a folder.
TempDir::TempDir() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quorvel-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and replaces any earlier content.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

// Keeps a copy of the value, since a later setenv may invalidate what getenv returned. An unset
// variable stays distinct from an empty one, so restore can unset it again.
struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
    explicit SavedVariable(std::string variable) : name(std::move(variable)) {
        if (const char* old = std::getenv(name.c_str())) value = old;
    }
    void restore() const {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

// Asks the C library for the decimal point actually in use, since a successful setlocale alone
// does not prove that it is a comma.
bool decimal_comma_in_effect() {
    const char* point = std::localeconv()->decimal_point;
    return point && std::string(point) == ",";
}

// The folder the locale was compiled into when the system lacks it (made once).
const std::filesystem::path& compiled_locale_folder() {
    static TempDir folder;
    static const bool compiled = [] {
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder.path() / kDecimalCommaLocale).string() +
                                    "' >/dev/null 2>&1";
        // The exit status of localedef is not judged here; the constructor finds out by selecting
        // the locale.
        return std::system(command.c_str()) >= 0;
    }();
    (void)compiled;
    return folder.path();
}

// One list for the whole process: a second DecimalCommaLocale made while the first lives would
// overwrite the saved values, so only one may exist at a time.
std::vector<SavedVariable>& saved_locale_variables() {
    static std::vector<SavedVariable> saved;
    return saved;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    // A null name only asks for the current locale. The answer is copied because later setlocale
    // calls may overwrite it.
    if (const char* old = std::setlocale(LC_ALL, nullptr)) old_locale_ = old;
    saved_locale_variables() = {SavedVariable("LC_ALL"), SavedVariable("LOCPATH")};
    ::setenv("LC_ALL", kDecimalCommaLocale, 1);
    // The empty name takes the locale from the environment, where LC_ALL was just set.
    if (std::setlocale(LC_ALL, "") && decimal_comma_in_effect()) return;
    ::setenv("LOCPATH", compiled_locale_folder().c_str(), 1);
    if (std::setlocale(LC_ALL, "") && decimal_comma_in_effect()) return;
    // Reached only when both the installed and the freshly compiled locale failed; why_ then holds
    // the reason.
    why_ = std::string("the locale ") + kDecimalCommaLocale + " is not installed and localedef could not make it";
}

DecimalCommaLocale::~DecimalCommaLocale() {
    // The variables go back first, so that the old locale is looked up with the old LOCPATH.
    for (const auto& variable : saved_locale_variables()) variable.restore();
    std::setlocale(LC_ALL, old_locale_.empty() ? "C" : old_locale_.c_str());
}

}  // namespace quorvel::test

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

extern char** environ;

namespace quorvel::test {
namespace {

// Reads until end of file, which comes only when the last write end of the pipe is closed. A read
// error ends it too, keeping what has arrived.
std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

}  // namespace

namespace {

// Builds the environment in layers: this process's own variables, then the folders under home,
// then the caller's entries, which win. The map leaves one entry for each name.
std::vector<std::string> host_environment(const std::filesystem::path& home,
                                          const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        // Splits at the first "=", so a value may contain more of them.
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
    env["XDG_DOWNLOAD_DIR"] = (home / "Downloads").string();
    // Replaces an inherited setting too. The offline file is written into home only when the
    // caller names none.
    if (!environment.contains("QUORVEL_ENDPOINTS")) env["QUORVEL_ENDPOINTS"] = offline_endpoints_file(home).string();
    for (const auto& [key, value] : environment) env[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    return env_text;
}

// Holds this process's ends of the pipes. Whoever receives it must close all three and wait for
// the pid.
struct HostProcess {
    pid_t pid;
    int input;
    int output;
    int error;
};

HostProcess spawn_host(const std::filesystem::path& home, const std::map<std::string, std::string>& environment,
                       const std::filesystem::path& executable = QUORVEL_IPC_HOST_PATH) {
    auto env_text = host_environment(home, environment);
    std::vector<char*> envp;
    // These pointers lead into env_text, which must stay alive and unchanged until posix_spawn
    // returns.
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. An inherited write end of its
    // own input would keep the host from ever seeing that input end. The copies made by dup2 lose
    // the flag, so 0, 1 and 2 stay open.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The child's ends are closed by now, because a write end kept here would stop drain from
    // reaching end of file. posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return HostProcess{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

}  // namespace

// Writes the input, reads the output and reads the errors at the same time. One after another
// could hang, with the host blocked on a full pipe while this side waits on a different one.
HostRun run_ipc_host(const std::vector<std::string>& input, const std::filesystem::path& home,
                     const std::map<std::string, std::string>& environment) {
    HostProcess host = spawn_host(home, environment);
    // The -1 entries stand for the ends that spawn_host has already closed.
    int in_pipe[2] = {-1, host.input};
    int out_pipe[2] = {host.output, -1};
    int err_pipe[2] = {host.error, -1};
    pid_t pid = host.pid;

    // Closes the input after the last line, which is how the host learns that no more will come.
    std::thread writer([&] {
        for (const auto& line : input) {
            std::string text = line + "\n";
            const char* at = text.data();
            std::size_t left = text.size();
            while (left > 0) {
                // A write may take only part of the text: if 6 of 10 bytes go out, the next round
                // starts at byte 6 with 4 left.
                ssize_t wrote = ::write(in_pipe[1], at, left);
                if (wrote <= 0) break;
                at += wrote;
                left -= static_cast<std::size_t>(wrote);
            }
        }
        ::close(in_pipe[1]);
    });
    std::string error_text;
    std::thread error_reader([&] { error_text = drain(err_pipe[0]); });
    std::string output = drain(out_pipe[0]);
    writer.join();
    error_reader.join();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    HostRun run;
    run.standard_error = error_text;
    // A host ended by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
    // 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Each output line must be JSON, or parse throws. lines and texts grow together, and
        // answer_text_for relies on their equal indexes.
        run.lines.push_back(nlohmann::json::parse(line));
        run.texts.push_back(line);
    }
    return run;
}

// Takes the keys from the program's own endpoints.json, so an address added there goes offline
// without a change here.
std::filesystem::path offline_endpoints_file(const std::filesystem::path& folder, const nlohmann::json& overrides) {
    auto builtin = nlohmann::json::parse(read_file(std::filesystem::path(QUORVEL_SOURCE_DIR) / "src/support/endpoints.json"));
    nlohmann::json offline = nlohmann::json::object();
    for (const auto& [key, entry] : builtin.items()) {
        const auto& value = entry["value"];
        // Lists the pages use for their own policy are not addresses anything calls;
        // the pages' own service addresses go offline like the back end's.
        if ((key.starts_with("page-") && value.is_array()) || key.starts_with("opener-")) continue;
        // Keeps the shape of each entry: a list stays a list and a single address stays a string.
        offline[key] = value.is_array() ? nlohmann::json::array({"127.0.0.1:9"}) : nlohmann::json("https://127.0.0.1:9");
    }
    // Applied last, so an override can also set a key that was skipped above.
    for (const auto& [key, value] : overrides.items()) offline[key] = value;
    auto file = folder / "offline-endpoints.json";
    write_file(file, offline.dump(2));
    return file;
}

// Adds nine hours and formats the sum as if it were UTC, which gives Japan time whatever the
// machine's time zone: 0 becomes "1970/01/01 09:00:00". Milliseconds are cut off.
std::string wolfx_jst_text(std::int64_t unix_ms) {
    std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000 + 9 * 3600);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    return text;
}

// EventID is fixed, so calls with different serials describe the same event. Without an origin
// time, the quake starts ten seconds before the announcement.
std::string wolfx_jma_warning(std::int64_t unix_ms, std::int64_t serial, bool cancel,
                              std::optional<std::int64_t> origin_unix_ms) {
    return nlohmann::json{{"type", "jma_eew"},
                          {"EventID", "20240101161010"},
                          {"Serial", serial},
                          {"AnnouncedTime", wolfx_jst_text(unix_ms)},
                          {"OriginTime", wolfx_jst_text(origin_unix_ms.value_or(unix_ms - 10'000))},
                          {"Hypocenter", "石川県能登地方"},
                          {"Latitude", 37.5},
                          {"Longitude", 137.2},
                          {"Magunitude", 7.4},
                          {"Depth", 10},
                          {"MaxIntensity", "6強"},
                          {"isTraining", false},
                          {"isAssumption", false},
                          {"isWarn", true},
                          {"isFinal", false},
                          {"isCancel", cancel}}
        .dump();
}

// Returns the first line with this id, or JSON null when there is none; lines without an id are
// passed over.
nlohmann::json answer_for(const HostRun& run, int id) {
    for (const auto& line : run.lines) {
        if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
}

// Gives the line as the host wrote it, for checks on details that parsing loses, such as spacing.
std::string answer_text_for(const HostRun& run, int id) {
    for (std::size_t index = 0; index < run.lines.size(); ++index) {
        const auto& line = run.lines[index];
        if (line.contains("id") && line["id"] == id) return run.texts[index];
    }
    return "";
}

// When the answer is no error, the whole answer comes back in the text, so a failed comparison
// shows what arrived. A missing "ok" counts as success.
std::string error_of(const HostRun& run, int id) {
    const auto answer = answer_for(run, id);
    if (answer.is_null() || answer.value("ok", true) || !answer.contains("error") || !answer["error"].is_string())
        return "(not an error: " + answer.dump() + ")";
    return answer["error"].get<std::string>();
}

}  // namespace quorvel::test

#include <poll.h>

namespace quorvel::test {

IpcHostSession::IpcHostSession(const std::filesystem::path& home, const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& executable) {
    // Writing to a host that already ended must fail, not kill the test program.
    ::signal(SIGPIPE, SIG_IGN);
    HostProcess host = spawn_host(home, environment,
                                  executable.empty() ? std::filesystem::path(QUORVEL_IPC_HOST_PATH) : executable);
    pid_ = host.pid;
    input_ = host.input;
    output_ = host.output;
    error_ = host.error;
    // Reads the error stream from the start, so a host that writes much there does not block on a
    // full pipe.
    error_reader_ = std::thread([this] { error_text_ = drain(error_); });
}

// finish sets pid_ to -1, so nothing is left to do here after a test has called it.
IpcHostSession::~IpcHostSession() {
    if (pid_ > 0) finish();
}

// Returns quietly when the host is gone; the test notices by the answer that never comes.
void IpcHostSession::send(const std::string& line) {
    std::string text = line + "\n";
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t wrote = ::write(input_, at, left);
        if (wrote <= 0) return;
        at += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

// Returns null both when time runs out and when the output ends. Text after the newline stays in
// buffer_ for the next call.
nlohmann::json IpcHostSession::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks in the buffer before checking the clock, so a line that is already there is
        // returned even with no time left.
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            last_line_text_ = buffer_.substr(0, newline);
            // Lines that came in with the same read share its time, even when they are taken out
            // later.
            last_line_read_at_ = buffer_read_at_;
            auto line = nlohmann::json::parse(last_line_text_);
            buffer_.erase(0, newline + 1);
            seen_.push_back(line);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd ready{output_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return nullptr;
        buffer_read_at_ = std::chrono::steady_clock::now();
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

// One deadline covers the whole search: next_line gets only the time left, so a stream of unwanted
// lines cannot prolong it. The lines passed over remain in seen_.
nlohmann::json IpcHostSession::wait_for(const std::function<bool(const nlohmann::json&)>& wanted,
                                        std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        auto line = next_line(left);
        if (line.is_null()) return nullptr;
        if (wanted(line)) return line;
    }
}

// Closes the input, reads the remaining output and collects the exit status. A second call returns
// -1.
int IpcHostSession::finish() {
    if (pid_ <= 0) return -1;
    ::close(input_);
    // Keeps emptying the output so that the host cannot block on a full pipe while ending. The 30
    // seconds start anew for each line.
    while (!next_line(std::chrono::seconds(30)).is_null()) {
    }
    // A host that has not ended 30 s after its input closed is killed: the test
    // then fails on its exit status instead of hanging the whole run.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid returns 0 as long as the host still runs.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // The reader stops once the host's end of the error pipe is closed. It is joined before error_
    // is closed, so the descriptor does not vanish under its read.
    if (error_reader_.joinable()) error_reader_.join();
    ::close(output_);
    ::close(error_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The reader thread stores the text only when it ends, so call this after finish, whose join makes
// it complete.
std::string IpcHostSession::standard_error() { return error_text_; }

}  // namespace quorvel::test
