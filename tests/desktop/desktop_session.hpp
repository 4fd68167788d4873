#pragma once
// How the real-window tests start the desktop program: a shell script run under
// a virtual X display and its own D-Bus session, with a fresh home and XDG
// folders, so no test sees another's records or the developer's own.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

using SessionExports = std::vector<std::pair<std::string, std::string>>;

// The script's first lines: the home and XDG folders under `home`, each of
// `exports` exported (its value single-quoted), and `work` as the current folder.
inline std::string desktop_session_prelude(const std::filesystem::path& home, const std::filesystem::path& work,
                                           const SessionExports& exports, bool stop_on_error = false) {
    std::string script = stop_on_error ? "set -eu\n" : "set -u\n";
    script += "export HOME='" + home.string() + "'\n";
    script += "export XDG_CONFIG_HOME=\"$HOME/config\" XDG_DATA_HOME=\"$HOME/data\" "
              "XDG_CACHE_HOME=\"$HOME/cache\" XDG_RUNTIME_DIR=\"$HOME/runtime\"\n";
    for (const auto& [name, value] : exports) script += "export " + name + "='" + value + "'\n";
    script += "mkdir -p \"$XDG_RUNTIME_DIR\"\n";
    script += "cd '" + work.string() + "'\n";
    return script;
}

// The program run once in the foreground, output in program.out and program.err,
// its exit status appended to `results` as "program=<status>".
inline std::string desktop_program_run(const std::filesystem::path& program, const std::filesystem::path& results) {
    return "'" + program.string() + "' > program.out 2> program.err\n"
           "echo \"program=$?\" >> '" + results.string() + "'\n";
}

// The command that runs `script` for at most `seconds`; the session's own output
// goes to session.log beside the script.
inline std::string desktop_session_command(const std::filesystem::path& script, int seconds) {
    return "timeout " + std::to_string(seconds) +
           " xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- sh '" + script.string() + "' > '" +
           (script.parent_path() / "session.log").string() + "' 2>&1";
}

}  // namespace quorvel::test
