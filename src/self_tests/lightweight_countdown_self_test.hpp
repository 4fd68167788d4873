#pragma once
// QUORVEL_SELF_TEST_LIGHTWEIGHT_COUNTDOWN=<file>: the lightweight EEW window's
// S-wave countdown in the real window. Once the program runs, the hook stores
// preferences whose user place is Tokyo (longitude 139.77, latitude 35.68) and
// writes {"kind":"prepared"} to <file>; the test then sends a warning from its
// fake Wolfx service and creates <file>.enable. Once the feed hub holds the
// warning, the hook turns lightweight mode on ({"kind":"enabled"}), which parks
// the main window and hands the warning to the lightweight side. When the
// lightweight page's footer first shows a countdown, one line
// {"kind":"countdown","window":...,"payload":{"text":...,"payload":...}} goes to
// <file>, the screen is dumped to <file>.xwd a second later
// ({"kind":"screenshot"}) and the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_lightweight_countdown_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                             const std::string& report);

}  // namespace quorvel::self_tests
