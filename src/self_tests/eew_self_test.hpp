#pragma once
// QUORVEL_SELF_TEST_EEW=<file> runs the live-warning self-test: the main page
// watches its home card and reports, as one JSON line in <file> each, every new
// state of the card (its class, marker, intensity, epicentre, report number and
// texts) with the page's clock when it appeared. When the card first shows an
// alert the screen is dumped to <file>.xwd a second later; once it shows a cancellation the
// program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_eew_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                           const std::string& report);

}  // namespace quorvel::self_tests
