#pragma once
// QUORVEL_SELF_TEST_DMDATA_SETTINGS=<file> runs the DMDATA settings card's
// real-window check: the main page opens the settings window on the disaster
// section; there the card's form takes the key "abcdefgh", ticks "EEW 预报"
// beside the earthquake information and presses "连接". Once the action is
// through and the socket is up (or the card shows an error) the page reports
// the card's state and error, and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_dmdata_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report);

}  // namespace quorvel::self_tests
