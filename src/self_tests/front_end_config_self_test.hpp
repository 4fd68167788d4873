#pragma once
// QUORVEL_SELF_TEST_FRONT_END=<file> runs the front-end configuration
// self-test: each page reports whether the shell handed it the configuration
// record (and its members' names, never their values). The main page then
// opens the observation route and waits, on the page's own changes, until the
// map has been created or says why not. The main window is then parked on the
// standby page, and the lightweight preview window is shown; both report too.
// One JSON line per page goes to <file>; once the last is written the program
// waits until <file>.done exists (the test may still be waiting on a fake
// server meanwhile) and exits.

#include <memory>
#include <string>

#include "startup/lib.hpp"

namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_front_end_config_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                        const std::string& report);

}  // namespace quorvel::self_tests
