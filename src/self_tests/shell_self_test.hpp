#pragma once
// QUORVEL_SELF_TEST_SHELL=<file> runs the main-window frame self-test: once the
// main page shows its shell, the page opens the observation route and notes the
// map's status line, goes home, stores the close behaviour "exit" through
// its own preference store and clicks the sidebar's settings link; the settings
// window is then described, one JSON line goes to <file>, and the main window
// is closed as its frame would close it, after which the page quits the program.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_shell_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report);

}  // namespace quorvel::self_tests
