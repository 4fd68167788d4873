#pragma once
// QUORVEL_SELF_TEST_GROUND_MOTION=<file>: the main page opens the earthquake
// page's strong-motion explorer and, once its station list shows rows (at most
// 90 s), reports the explorer's title, the public list's status line, the
// event choices and the station rows as one JSON line in <file>; then the
// program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_ground_motion_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                     const std::string& report);

}  // namespace quorvel::self_tests
