#pragma once
// QUORVEL_SELF_TEST_DEBUG_LOG=<file> runs the detailed-log self-test: the main
// page opens the developer window, whose page switches the detailed diagnostic
// log on once the developer relay connects it; the main page, once the
// setting is stored, logs a console error. The hook then waits for the
// "webview", "webview:environment" and "webview:error" lines in the log file
// the developer page showed, and writes one JSON line with the pages' reports
// and the log's lines to <file>; the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_debug_log_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report);

}  // namespace quorvel::self_tests
