/*
 * Writes a switchable debug log and runs the terminal window that follows it. Lines come in
 * through DebugLogger::append, which filters and shortens them, then writes them to the active log
 * or queues them. Switching on creates the file, drains the queue into it oldest first and only
 * then launches the console. The active log, the queue and its byte count share one lock, held
 * across the file writes, so a new line cannot overtake the backlog.
 */
#include "app/debug_logging.hpp"

#include <cstdlib>
#include <vector>

#include "app/network_time.hpp"
#include "platform/file_replace.hpp"
#include "platform/process_spawner.hpp"

namespace quorvel {

namespace {

constexpr std::string_view kPoisoned = "debug logger mutex poisoned";
constexpr std::string_view kTruncatedMark = " [truncated]";
constexpr std::string_view kConsoleTitle = "Quorvel Weather Debug";
// The log path arrives as "$1": the shell never reads it as code.
constexpr std::string_view kFollowScript = "tail -n +1 -F -- \"$1\" | grep --line-buffered -v 'ipc\\.localhost'";

// Matches the bit pattern 10xxxxxx, that is 0x80 to 0xBF. Both the decoder below and
// truncate_log_field use it to tell the inside of a character from its start.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Path bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        // The high bits of the lead byte give the sequence length: 0xC3 gives 2, 0xE2 gives 3. A
        // stray continuation byte, or 0xF8 and above, gives 0 and is treated as invalid.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the input is invalid. This has to be settled before the
        // loop reads the following bytes, which would otherwise lie out of range.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) valid = is_continuation_byte(bytes[i + k]);
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            unsigned code = lead & (0xFF >> (length + 1));
            // Each continuation byte adds six bits. For E2 82 AC the code runs 0x2, 0x82, 0x20AC.
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            // Indexed by sequence length; lengths 0 and 1 never get here. C0 AF decodes to 0x2F,
            // which is below 0x80, so it is rejected as overlong.
            static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skips one byte, not the whole sequence, so valid text right after a bad byte
            // survives. The surrogate ED A0 80 therefore becomes three replacement characters.
            ++i;
        }
    }
    return out;
}

class SpawnedConsole final : public DebugConsole {
public:
    explicit SpawnedConsole(pid_t pid) : pid_(pid) {}
    ~SpawnedConsole() override { terminate(); }

    // Ends the terminal and everything it runs (its own process group).
    void terminate() override {
        platform::end_process_group(pid_);
        // The logger terminates a console and then destroys it, so terminate runs twice.
        // Forgetting the pid keeps the second call from naming a process group whose number may
        // have been reused.
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// Owner-only: the front end's lines may carry personal details.
constexpr unsigned kLogFileMode = 0600;

// Both conditions must hold: an "ipc:" message from a source without the "network:" prefix is
// still logged. substr clamps, so shorter strings simply fail to match.
bool dropped_before_logging(std::string_view source, std::string_view message) {
    return source.substr(0, 8) == "network:" &&
           (message.find("://ipc.localhost/") != std::string_view::npos || message.substr(0, 4) == "ipc:");
}

}  // namespace

Result<std::filesystem::path> default_log_folder() {
    std::filesystem::path data_home;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        data_home = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // HOME matters only when XDG_DATA_HOME gives no usable path, so a missing HOME is no error
        // otherwise.
        if (!home || !*home) return fail("HOME is not set");
        data_home = std::filesystem::path(home) / ".local" / "share";
    }
    return data_home / "com.quorvel.weather" / "logs";
}

std::unique_ptr<DebugConsole> launch_debug_console(const std::filesystem::path& log_path, const std::string& terminal) {
    platform::SpawnRequest request;
    request.program = terminal;
    // After the script, sh assigns the next argument to $0 and the one after it to $1. The console
    // name fills $0; without it the path would land there and tail would get an empty $1.
    request.arguments = {"-T", std::string(kConsoleTitle),   "-e",
                         "sh", "-c", std::string(kFollowScript), "quorvel-debug-console",
                         log_path.string()};
    // SpawnedConsole ends a process group by this pid, so the terminal must lead a group of its
    // own, apart from the program's.
    request.new_process_group = true;
    auto started = platform::process_spawner().spawn(request);
    if (!started) return nullptr;
    return std::make_unique<SpawnedConsole>(*started);
}

std::string truncate_log_field(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte left out; if it continues a character, the cut moves back to
    // that character's start. With limit 4, "abc€" has a continuation byte at index 4, so the cut
    // becomes 3 and the result is "abc [truncated]". The mark comes on top of the limit.
    std::size_t cut = limit;
    while (cut > 0 && is_continuation_byte(text[cut])) --cut;
    std::string out(text.substr(0, cut));
    out.append(kTruncatedMark);
    return out;
}

Status write_debug_log_line(const std::filesystem::path& path, const NetworkTime& clock, std::string_view text) {
    std::string line = "[unix-ms:" + std::to_string(clock.corrected_now()) + "] ";
    line.append(text);
    line.push_back('\n');
    auto failure = platform::append_to_file(path, line, kLogFileMode);
    // append_to_file reports a failure or nothing, so an empty value means success here, unlike a
    // Status.
    if (!failure) return {};
    const char* what = failure->step == platform::AppendFailure::Step::open ? "open" : "write";
    return fail("unable to " + std::string(what) + " debug log: " + failure->error);
}

DebugLogger::DebugLogger(LogFolderResolver resolve_folder, DebugConsoleLauncher launch_console)
    : resolve_folder_(std::move(resolve_folder)), launch_console_(std::move(launch_console)) {}

DebugLogger::~DebugLogger() {
    // Taken even when poisoned, so that an earlier failure under the lock does not leave the
    // console open. No closing line is written, since there is no clock here.
    auto lock = state_.lock_even_if_poisoned();
    if (lock->active && lock->active->console) lock->active->console->terminate();
}

// The caller holds the lock. The result of the last write is ignored, so a failed write cannot
// keep debug mode on.
void DebugLogger::end_active_log(State& state, const NetworkTime& clock) {
    if (!state.active) return;
    (void)write_debug_log_line(state.active->path, clock, "debug mode stopped");
    if (state.active->console) state.active->console->terminate();
    state.active.reset();
}

Result<std::string> DebugLogger::set_enabled(const NetworkTime& clock, bool enabled) {
    try {
        auto locked = state_.lock(std::string(kPoisoned));
        if (!locked) return std::move(locked).take_error();
        State& state = *locked.value();
        // Runs for both directions: enabling while already on closes the current log and console
        // first, then starts afresh.
        end_active_log(state, clock);
        if (!enabled) return std::string();
        return switch_on(state, clock);
    } catch (const std::exception& error) {
        return fail(std::string("debug logger failed: ") + error.what());
    }
}

// The caller holds the lock and has ended any active log. Each early return leaves `active` empty,
// so debug mode stays off after a failure.
Result<std::string> DebugLogger::switch_on(State& state, const NetworkTime& clock) {
    auto folder = resolve_folder_();
    if (!folder) return fail("unable to locate log directory: " + folder.error());
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return fail("unable to prepare log directory: " + ec.message());
    std::filesystem::path path = *folder / kDebugLogFileName;
    // Appending nothing creates the file if needed, so a creation problem gets its own message
    // before any line is written.
    if (auto failure = platform::append_to_file(path, "", kLogFileMode)) {
        return fail("unable to create debug log: " + failure->error);
    }

    if (auto started = write_debug_log_line(path, clock, "debug mode started"); !started) {
        return std::move(started).take_error();
    }
    while (!state.pending.empty()) {
        // Moves the entry out before pop_front destroys it. The entry leaves the queue and the
        // byte count before its write; if that write fails, the later ones stay queued for the
        // next attempt. Stamps show the time of draining, not of arrival.
        auto [source, message] = std::move(state.pending.front());
        state.pending.pop_front();
        state.pending_bytes -= source.size() + message.size();
        auto written = write_debug_log_line(path, clock, "[" + source + "] " + message);
        if (!written) return std::move(written).take_error();
    }
    auto console = launch_console_(path);
    // A null console is accepted: logging goes on without a window.
    state.active = ActiveLog{std::move(console), path};
    return lossy_utf8(path.string());
}

Status DebugLogger::append(const NetworkTime& clock, const std::string& source, const std::string& message) {
    if (dropped_before_logging(source, message)) return {};
    try {
        auto locked = state_.lock(std::string(kPoisoned));
        if (!locked) return std::move(locked).take_error();
        State& state = *locked.value();
        // Shortened before the branch, so the same limits apply to written and queued lines.
        std::string kept_source = truncate_log_field(source, kMaxDebugSourceBytes);
        std::string kept_message = truncate_log_field(message, kMaxDebugMessageBytes);
        if (state.active) return write_debug_log_line(state.active->path, clock, "[" + kept_source + "] " + kept_message);

        // Measured before the strings are moved into the queue, after which their sizes could not
        // be relied on.
        std::size_t size = kept_source.size() + kept_message.size();
        // Drops the oldest lines until the new one fits both limits. A shortened entry has at most
        // 268 + 16,396 = 16,664 bytes, far below the byte limit, so it always fits once enough is
        // dropped.
        while (!state.pending.empty() && (state.pending.size() >= kMaxPendingDebugLines ||
                                          state.pending_bytes + size > kMaxPendingDebugBytes)) {
            state.pending_bytes -= state.pending.front().first.size() + state.pending.front().second.size();
            state.pending.pop_front();
        }
        state.pending.emplace_back(std::move(kept_source), std::move(kept_message));
        state.pending_bytes += size;
        return {};
    } catch (const std::exception& error) {
        return fail(std::string("debug logger failed: ") + error.what());
    }
}

// The logger stays usable afterwards: later lines go to the backlog again.
void DebugLogger::stop(const NetworkTime& clock) {
    try {
        auto locked = state_.lock(std::string(kPoisoned));
        if (!locked) return;
        end_active_log(*locked.value(), clock);
    } catch (...) {
        // Exiting: nothing more to do about a log that cannot be closed cleanly.
    }
}

bool DebugLogger::active() const {
    auto lock = state_.lock_even_if_poisoned();
    return lock->active.has_value();
}

std::size_t DebugLogger::pending_lines() const {
    auto lock = state_.lock_even_if_poisoned();
    return lock->pending.size();
}

std::size_t DebugLogger::pending_bytes() const {
    auto lock = state_.lock_even_if_poisoned();
    return lock->pending_bytes;
}

Result<std::string> set_debug_logging(DebugLogger& logger, const NetworkTime& clock, bool enabled) {
    return logger.set_enabled(clock, enabled);
}

Status append_debug_log(DebugLogger& logger, const NetworkTime& clock, const std::string& source,
                        const std::string& message) {
    return logger.append(clock, source, message);
}

void stop_debug_logger(DebugLogger& logger, const NetworkTime& clock) { logger.stop(clock); }

}  // namespace quorvel
