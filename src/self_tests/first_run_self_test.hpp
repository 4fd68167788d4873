#pragma once
// QUORVEL_SELF_TEST_FIRST_RUN=<file>: the main page reports what its start
// shows, as one JSON line in <file>, then the program exits. With the quick
// start showing, it walks through every step (leaving each choice as it is but
// the location, which it types in as 139.69, 35.68 when none is found), enters
// the program and waits for the tour, which it ends with Escape, then opens the
// weather page; the report names what it saw (quick start, location state and
// the saved place, tour, the weather page's place) and the quick-start record
// it left. A start that shows the shell reports so at once.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_first_run_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report);

}  // namespace quorvel::self_tests
