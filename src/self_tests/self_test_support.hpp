#pragma once
// Pieces shared by the desktop program's real-window self-tests
// (QUORVEL_SELF_TEST_<NAME>): each hook lives in a file of its own in this folder
// and is installed from main.cpp when its variable names a report file. A
// hook's header includes this one for the types its installer takes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

// Appends one JSON line to the report file.
void append_report(const std::string& file, const nlohmann::json& line);

// A page script's body wrapped with the wait the hooks share: inside it,
// `until(check)` resolves with check()'s first truthy answer, looked at on each
// change of the document and every 100 ms (the test's session budget bounds it).
std::string with_page_wait(std::string_view body);

// The script of a hook that drives a second window from the main page. With
// `bridge`, `wait(ms)` and `until(check)` at hand (an async wait for check()'s
// first truthy answer, looked at every 100 ms; the test's session budget bounds
// a page that never gets there) and `common` after them, `window_part` runs in
// an async function on the page at `window_path`; on the main page
// `main_setup` runs, then `main_part` in an async function once the page shows
// its shell.
struct TwoPageScript {
    std::string_view window_path;
    std::string_view window_part;
    std::string_view main_part;
    std::string_view common = {};
    std::string_view main_setup = {};
};
std::string two_page_script(const TwoPageScript& parts);

// Runs `work` on the GLib main loop after `delay_ms`.
void after(unsigned delay_ms, std::function<void()> work);

// The plain hook: `script` runs at the end of every page's document and sends
// the page event `event` once it has its answer; that answer becomes one line
// {kind, window, payload} in the report, and the program exits.
void install_report_and_exit(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report, const std::string& script, const std::string& event,
                             const std::string& kind);

// The hook of a page that waits for something to show on one route of the
// main page: the page goes to `route` ("#/..."), looks again every 250 ms, and
// once `ready()` holds (or the session budget is nearly spent) sends `fields()`
// as the page event "quorvel-self-test-<name>", reported as kind `name`. `body`
// defines both functions, with `text(selector)` and `texts(selector)` at hand;
// it may end the script early.
void install_route_check_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report, std::string_view route, const std::string& name,
                                   std::string_view body);

// The hook of a page that answers one call: once the main page shows its shell,
// it dispatches the window event "quorvel:self-test-<name>" with a `respond`
// callback; the answer (or {timeout: true} after `timeout_ms`) goes to the
// report as kind `kind` through the page event "quorvel-self-test-<name>".
void install_page_call_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report, const std::string& name, unsigned timeout_ms,
                                 const std::string& kind);

}  // namespace quorvel::self_tests
