#pragma once
// How the real-window tests start the desktop program: a shell script run under
// a virtual X display and its own D-Bus session, with a fresh home and XDG
// folders, so no test sees another's records or the developer's own.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/first_run_reset.hpp"
#include "app/preferences.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "test_support.hpp"

namespace quorvel::test {

using SessionExports = std::vector<std::pair<std::string, std::string>>;

// Leaves in `home` what any earlier run leaves: a stored preferences record (the
// defaults) under its master key and the marker of the one-time reset, so the main window opens on the shell rather
// than on the first-run quick start. A home that already holds a record keeps it;
// `record` is the stored preferences (the defaults unless a test needs others).
inline void seed_used_installation(const std::filesystem::path& home,
                                   const nlohmann::json& record = nlohmann::json{{"schemaVersion", 3}}) {
    const auto folder = [](std::filesystem::path path) {
        return [path] { return Result<std::filesystem::path>(path); };
    };
    const std::string application = platform::kApplicationIdentifier;
    if (std::filesystem::exists(home / "config" / application / "preferences.v1.enc.json")) return;
    platform::FileCredentialStore credentials(folder(home / "data" / application / "credentials"));
    const app::PreferencesStore store(credentials, folder(home / "config" / application));
    auto saved = app::save_app_preferences(store, record, {});
    if (!saved) throw std::runtime_error("cannot seed the test home's preferences: " + saved.error());
    // Without the marker the program's one-time removal of older configuration
    // would take the record away again.
    auto marked = app::write_reset_marker(home / "config" / application / app::kResetMarkerName);
    if (!marked) throw std::runtime_error("cannot seed the test home's reset marker: " + marked.error());
}

// The one budget of a real-window session, start to exit: what a session may
// take on a loaded machine, several times what it takes there. The first-run
// session (quick start and tour, every step waiting on the page) has taken over
// 240 s with the whole suite running beside it at a load average of 36 on eight
// cores. Every wait of a session is on an event of the program, its pages or a
// fake; this only bounds a session that hangs. Nothing inside a session has a
// wall-clock window of its own.
inline constexpr std::chrono::seconds desktop_session_seconds{420};

inline std::chrono::milliseconds desktop_session_budget() { return desktop_session_seconds; }

// A session still running twenty seconds before the end of its budget has hung:
// a watcher started by the script (whose process the program replaces) then
// writes every thread's stack of the program and its web processes to
// hang-stacks.txt and, for each process, one "hang:" line with the top of its
// main thread into session.log, where a failure's account picks it up. A
// session that ends sooner ends its watcher within a second. The deadline is
// taken when the script is written, just before the session starts: the
// virtual display's start-up, slow on a loaded machine, counts against the
// budget too.
inline std::string desktop_hang_watch() {
    const auto deadline = std::to_string(std::time(nullptr) + desktop_session_seconds.count() - 20);
    return "( while [ \"$(date +%s)\" -lt " + deadline + " ] && kill -0 $$ 2>/dev/null; do sleep 1; done\n"
           "  if kill -0 $$ 2>/dev/null && command -v gdb >/dev/null 2>&1; then\n"
           "    group=$(ps -o pgid= -p $$ | tr -d ' ')\n"
           "    for pid in $(ps -e -o pid=,pgid=,comm= | awk -v g=\"$group\" '$2 == g && $3 ~ /quorvel|WebKit/ {print $1}'); do\n"
           "      name=$(ps -o comm= -p \"$pid\")\n"
           "      gdb -batch -nx -p \"$pid\" -ex 'thread apply all bt 16' > \"hang-$pid.txt\" 2>&1\n"
           "      { echo \"== $pid $name\"; cat \"hang-$pid.txt\"; } >> hang-stacks.txt\n"
           "      awk -v who=\"$name\" '/^Thread 1 /{on=1; next} on && /^#/ {f = ($3 == \"in\") ? $4 : $2; top = top (top ? \" < \" : \"\") f; if (++n == 8) exit}"
           " on && /^$/ {exit} END {print \"hang: \" who \" main thread: \" top}' \"hang-$pid.txt\"\n"
           "      rm -f \"hang-$pid.txt\"\n"
           "    done\n"
           "  fi ) < /dev/null &\n";
}

// The script's first lines for a home that has never seen the program: the home
// and XDG folders under `home`, each of `exports` exported (its value
// single-quoted), and `work` as the current folder.
inline std::string desktop_first_run_prelude(const std::filesystem::path& home, const std::filesystem::path& work,
                                           const SessionExports& exports, bool stop_on_error = false) {
    std::string script = stop_on_error ? "set -eu\n" : "set -u\n";
    script += "export HOME='" + home.string() + "'\n";
    script += "export XDG_CONFIG_HOME=\"$HOME/config\" XDG_DATA_HOME=\"$HOME/data\" "
              "XDG_CACHE_HOME=\"$HOME/cache\" XDG_RUNTIME_DIR=\"$HOME/runtime\"\n";
    // The web view's media player picks the first audio sink that opens. Without
    // a sound server it reaches JACK's, whose client library opens a database
    // shared by every process of the user: one process killed inside it leaves
    // its lock held, and every later open waits for good, the page's main thread
    // with it. The sessions play into the test command's null sink or into none.
    script += "export GST_PLUGIN_FEATURE_RANK=jackaudiosink:NONE\n";
    for (const auto& [name, value] : exports) script += "export " + name + "='" + value + "'\n";
    script += "mkdir -p \"$XDG_RUNTIME_DIR\"\n";
    script += "cd '" + work.string() + "'\n";
    script += desktop_hang_watch();
    return script;
}

// The same for an installation used before (see seed_used_installation): what
// every session but a first-run one starts from.
inline std::string desktop_session_prelude(const std::filesystem::path& home, const std::filesystem::path& work,
                                           const SessionExports& exports, bool stop_on_error = false) {
    seed_used_installation(home);
    return desktop_first_run_prelude(home, work, exports, stop_on_error);
}

// The program run once in the foreground, its output appended to program.out
// and program.err (each run's under a line of its own), its exit status
// appended to `results` as "program=<status>". A run ended by a signal that
// dumps core has every thread's stack appended to program.err, and one
// "crash:" line with the top of the crashed thread in session.log.
inline std::string desktop_program_run(const std::filesystem::path& program, const std::filesystem::path& results) {
    const std::string quoted = "'" + program.string() + "'";
    return "echo '== program run' >> program.out; echo '== program run' >> program.err\n"
           "rm -f core core.*\n"
           "( ulimit -c unlimited 2>/dev/null; exec " + quoted + " >> program.out 2>> program.err )\n"
           "status=$?\n"
           "echo \"program=$status\" >> '" + results.string() + "'\n"
           "for dump in core core.*; do\n"
           "  [ -f \"$dump\" ] && command -v gdb >/dev/null 2>&1 || continue\n"
           "  gdb -batch -nx -ex 'thread apply all bt 24' " + quoted + " \"$dump\" > crash-stack.txt 2>&1\n"
           "  cat crash-stack.txt >> program.err\n"
           "  awk -v status=\"$status\" '/^Thread 1 /{on=1; next} on && /^#/ {f = ($3 == \"in\") ? $4 : $2; top = top (top ? \" < \" : \"\") f; if (++n == 8) exit}"
           " on && /^$/ {exit} END {print \"crash: program=\" status \" crashed thread: \" top}' crash-stack.txt\n"
           "  rm -f \"$dump\" crash-stack.txt\n"
           "done\n";
}

// The command that runs `script` for `seconds`, never less than the session
// budget, on a virtual screen of `screen` pixels; the session's own output goes
// to session.log beside the script. A session that ignores the end of its time
// is killed half a minute later.
inline std::string desktop_session_command(const std::filesystem::path& script,
                                           int seconds = static_cast<int>(desktop_session_seconds.count()),
                                           const std::string& screen = "1280x1024") {
    const auto bound = std::max<long long>(seconds, desktop_session_seconds.count());
    return "timeout -k 30 " + std::to_string(bound) +
           " xvfb-run -a -s '-screen 0 " + screen + "x24' dbus-run-session -- sh '" + script.string() + "' > '" +
           (script.parent_path() / "session.log").string() + "' 2>&1";
}

// The JSON lines a self-test hook appended to its report, in order.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The last of them, or null when there is none.
inline nlohmann::json last_report_line(const std::filesystem::path& file) {
    auto lines = read_json_lines(file);
    return lines.empty() ? nlohmann::json() : std::move(lines.back());
}

}  // namespace quorvel::test
