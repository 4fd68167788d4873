#pragma once
// QUORVEL_SELF_TEST=<file> runs the end-to-end self-test: once the main page's
// application is mounted and its preferences applied, the page asks get_runtime_info (through the bridge and
// through the page's own command path), switches the native
// locale to English, lets a sandboxed frame call a command straight through the
// script message handler, opens a URL, calls an unknown command through the
// bridge, then closes its own window as the close button does, and reports the
// answers, its title, whether "main-window-close-requested" arrived and whether
// the window stayed visible. A hand-over from a second launch is reported with
// the main window's title; the program then lists its open sockets and restarts,
// and the restarted program lists the sockets it started with and exits. All as
// JSON lines appended to <file>. No message box is shown in that mode.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

// True in the program the self-test restarted: it reports what it was handed
// (appended to <report>), and the caller ends.
bool report_restarted_instance(const std::string& report);

void install_end_to_end_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report);

}  // namespace quorvel::self_tests
