#pragma once
// Shared helpers for the test programs: temporary folders and the headless host.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::test {

// A fresh folder under $TMPDIR, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// While alive, the process runs in a locale that writes decimals with a comma
// (de_DE.UTF-8), set the way GTK sets it at start-up: LC_ALL from the
// environment, then setlocale(LC_ALL, ""). When the system lacks the locale it
// is compiled with localedef into a temporary folder named by LOCPATH. The old
// locale and environment come back when the object dies.
class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    // False when the locale could not be made; `why()` then says why.
    bool active() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string why_;
    std::string old_locale_;
};

}  // namespace quorvel::test

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::test {

struct HostRun {
    std::vector<nlohmann::json> lines;  // every stdout line, parsed
    std::vector<std::string> texts;     // every stdout line as written
    std::string standard_error;
    int exit_code = -1;
};

// Runs quorvel-ipc-host with the given input lines (then end of input), with
// HOME and the XDG folders pointed into `home`, plus `environment`.
HostRun run_ipc_host(const std::vector<std::string>& input, const std::filesystem::path& home,
                     const std::map<std::string, std::string>& environment = {});

// Writes an endpoint overrides file into `folder` that points every outside
// service of the built-in table at a closed port on 127.0.0.1, so a test run of
// the whole program never reaches the internet; `overrides` replace entries.
std::filesystem::path offline_endpoints_file(const std::filesystem::path& folder,
                                             const nlohmann::json& overrides = nlohmann::json::object());

// A date-time as the Wolfx service writes it: JST, "YYYY/MM/DD HH:MM:SS".
std::string wolfx_jst_text(std::int64_t unix_ms);

// One revision of a live JMA warning (an M7.4 off Noto, announced at `unix_ms`,
// ten seconds after its origin unless the origin is given), in the JSON the
// Wolfx service writes.
std::string wolfx_jma_warning(std::int64_t unix_ms, std::int64_t serial, bool cancel,
                              std::optional<std::int64_t> origin_unix_ms = std::nullopt);

// The answer line with the given id, or null.
nlohmann::json answer_for(const HostRun& run, int id);
// The answer line with the given id as written (member order intact), or "".
std::string answer_text_for(const HostRun& run, int id);
// The error text of the answer with the given id, or "(not an error: <answer>)"
// when there is no such answer or it succeeded, so that comparisons fail readably.
std::string error_of(const HostRun& run, int id);

}  // namespace quorvel::test

namespace quorvel::test {

// quorvel-ipc-host as a running process a test talks to line by line.
class IpcHostSession {
public:
    // `executable`: a copy of the host to run instead (empty: the built host).
    IpcHostSession(const std::filesystem::path& home, const std::map<std::string, std::string>& environment = {},
                   const std::filesystem::path& executable = {});
    ~IpcHostSession();
    IpcHostSession(const IpcHostSession&) = delete;
    IpcHostSession& operator=(const IpcHostSession&) = delete;

    void send(const std::string& line);
    // The next output line, or null after `timeout` or at end of output.
    nlohmann::json next_line(std::chrono::milliseconds timeout);
    // Reads lines until one satisfies `wanted` (answered) or `timeout` passes (null);
    // every line read is kept in `seen()`.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& wanted,
                            std::chrono::milliseconds timeout);
    const std::vector<nlohmann::json>& seen() const { return seen_; }
    // The text of the last line read, as the host wrote it (member order kept).
    const std::string& last_line_text() const { return last_line_text_; }
    // When the last line read was on the output: the read that completed it returned.
    std::chrono::steady_clock::time_point last_line_read_at() const { return last_line_read_at_; }
    // The host's process id while it runs.
    int pid() const { return pid_; }

    // Ends the input and waits for the process; answers its exit status.
    int finish();
    std::string standard_error();

private:
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int pid_ = -1;
    std::string buffer_;
    std::vector<nlohmann::json> seen_;
    std::string last_line_text_;
    std::chrono::steady_clock::time_point buffer_read_at_;
    std::chrono::steady_clock::time_point last_line_read_at_;
    std::string error_text_;
    std::thread error_reader_;
};

}  // namespace quorvel::test
