#pragma once
// The debug log, the program's only persistent log. While debug mode is on,
// lines go to "quorvel-weather.log" in the log folder, each stamped with the
// corrected clock ("[unix-ms:<ms>] <text>"), and a console window follows the
// file. Lines the front end sends while debug mode is off wait in a bounded
// backlog and are written when it is switched on.
//
// Lock order: the logger's lock, then the clock's read lock.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel {

class NetworkTime;

inline constexpr std::string_view kDebugLogFileName = "quorvel-weather.log";
inline constexpr std::size_t kMaxPendingDebugLines = 10'000;
inline constexpr std::size_t kMaxPendingDebugBytes = 2'097'152;
inline constexpr std::size_t kMaxDebugSourceBytes = 256;
inline constexpr std::size_t kMaxDebugMessageBytes = 16'384;

// A console window following the log.
class DebugConsole {
public:
    virtual ~DebugConsole() = default;
    virtual void terminate() = 0;
};

using DebugConsoleLauncher = std::function<std::unique_ptr<DebugConsole>(const std::filesystem::path& log_path)>;
using LogFolderResolver = std::function<Result<std::filesystem::path>()>;

// "logs" in the local data folder: $XDG_DATA_HOME/com.quorvel.weather/logs,
// with ~/.local/share standing in for an unset or relative XDG_DATA_HOME.
Result<std::filesystem::path> default_log_folder();

// Opens a terminal emulator (Debian's x-terminal-emulator unless told
// otherwise) that shows the whole log and then follows it, hiding lines that
// mention the IPC host. The path reaches `tail` as an argument of its own and
// is never parsed by a shell. Null when nothing could be started.
std::unique_ptr<DebugConsole> launch_debug_console(const std::filesystem::path& log_path,
                                                   const std::string& terminal = "x-terminal-emulator");

// The text unchanged when it has at most `limit` bytes; otherwise its longest
// prefix of at most `limit` bytes that ends on a UTF-8 character boundary,
// followed by " [truncated]".
std::string truncate_log_field(std::string_view text, std::size_t limit);

// Appends one stamped line (opening and closing the file for it).
Status write_debug_log_line(const std::filesystem::path& path, const NetworkTime& clock, std::string_view text);

class DebugLogger {
public:
    explicit DebugLogger(LogFolderResolver resolve_folder = default_log_folder,
                         DebugConsoleLauncher launch_console = [](const std::filesystem::path& path) {
                             return launch_debug_console(path);
                         });
    // Closes a console still open (the exit path normally stops the logger first).
    ~DebugLogger();
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    // Answers the log path when switched on and "" when switched off.
    Result<std::string> set_enabled(const NetworkTime& clock, bool enabled);
    Status append(const NetworkTime& clock, const std::string& source, const std::string& message);
    void stop(const NetworkTime& clock);

    bool active() const;
    std::size_t pending_lines() const;
    std::size_t pending_bytes() const;

private:
    struct ActiveLog {
        std::unique_ptr<DebugConsole> console;
        std::filesystem::path path;
    };
    struct State {
        std::optional<ActiveLog> active;
        std::deque<std::pair<std::string, std::string>> pending;
        std::size_t pending_bytes = 0;
    };
    static void end_active_log(State& state, const NetworkTime& clock);
    Result<std::string> switch_on(State& state, const NetworkTime& clock);

    LogFolderResolver resolve_folder_;
    DebugConsoleLauncher launch_console_;
    mutable Guarded<State> state_;
};

// Command bodies.
Result<std::string> set_debug_logging(DebugLogger& logger, const NetworkTime& clock, bool enabled);
Status append_debug_log(DebugLogger& logger, const NetworkTime& clock, const std::string& source,
                        const std::string& message);
void stop_debug_logger(DebugLogger& logger, const NetworkTime& clock);

}  // namespace quorvel
