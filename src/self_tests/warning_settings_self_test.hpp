#pragma once
// QUORVEL_SELF_TEST_WARNING_SETTINGS=<file> runs the warning settings' real-window
// check: the main page opens the settings window on its warnings section; the
// settings page presses "发送测试通知" and reports the status line it then
// shows. One JSON line goes to <file> and the program exits; the notification
// itself reaches whatever notification service the session's bus has.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_warning_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                        const std::string& report);

}  // namespace quorvel::self_tests
