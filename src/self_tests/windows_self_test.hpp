#pragma once
// QUORVEL_SELF_TEST_WINDOWS=<file> runs the auxiliary-window self-test: the main
// page opens the settings, developer settings and EEW test windows through the
// bridge; each window is then described (title, size, position, the primary
// monitor's work area), asked to shrink to 100×100 and described again; one JSON
// line goes to <file> and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_windows_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report);

}  // namespace quorvel::self_tests
