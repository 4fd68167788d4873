#pragma once
// QUORVEL_SELF_TEST_EEW_TEST_TOOL=<file>: once the main page's shell shows, the
// page switches the EEW test tool and EEW notifications on, shows the
// earthquake page that hosts the tool and opens the tool's window with
// open_eew_test_window. In that window the program's script clicks "generate",
// then "final", then "cancel" on the one event, each once the tool answers the
// last. The main page reports the states its test cards went through (variant
// and text, the origin time left out) and the cues it asked for, once the
// cards show the cancelled event, as one JSON line in <file>; then the program
// exits. A page that gives no answer within 120 s reports {"timeout": true}.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_eew_test_tool_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                     const std::string& report);

}  // namespace quorvel::self_tests
