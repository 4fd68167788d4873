#pragma once
// QUORVEL_SELF_TEST_UPDATE=<file>: the main page's update offer, confirmed.
// The page reports the offered version, each percentage its install button
// shows, and, when the install is refused, the failure notice's text; after a
// refusal it exports a diagnostics record through the back end, reports the
// record and the written path, and the program exits. An install that goes
// through ends the program itself (the back end asks it to exit).

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_update_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report);

}  // namespace quorvel::self_tests
