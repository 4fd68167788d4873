#pragma once
// QUORVEL_SELF_TEST_CLOCK=<file> runs the network clock self-test: once the main
// page's clock reports itself synchronised, the page reads its
// own clock just before and just after the back end's get_network_time; one
// JSON line with both goes to <file> and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_clock_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report);

}  // namespace quorvel::self_tests
