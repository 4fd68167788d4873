#pragma once
// QUORVEL_SELF_TEST_STATION_LINK=<file> runs the station-link self-test: the
// main page goes to the weather page and opens the settings window on its device
// section; there the user searches the network, links the station found and
// watches it for half a minute. One JSON line with both pages' reports goes to
// <file> and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_station_link_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                    const std::string& report);

}  // namespace quorvel::self_tests
