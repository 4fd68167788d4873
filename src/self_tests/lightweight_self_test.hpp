#pragma once
// QUORVEL_SELF_TEST_LIGHTWEIGHT=<file> shows the lightweight EEW preview window
// once the program runs, writes one JSON line describing it to <file> when it
// has settled, waits until <file>.done exists (the test looks at the screen
// meanwhile) and exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_lightweight_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report);

}  // namespace quorvel::self_tests
