#pragma once
// QUORVEL_SELF_TEST_SETTINGS=<file> runs the settings-window self-test: the main
// page opens the settings window on its accessibility section; the settings
// page, once the window relay connects it to the main window, picks the close
// behaviour "tray" there; the main page waits until its stored record holds it.
// One JSON line with both pages' reports goes to <file> and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                const std::string& report);

}  // namespace quorvel::self_tests
