#pragma once
// QUORVEL_SELF_TEST_REPLAY=<file> runs the replay library self-test. The file
// named by QUORVEL_SELF_TEST_REPLAY_FIXTURE (a ".qwr" package of at most
// 4 MiB, whose scenario id is QUORVEL_SELF_TEST_REPLAY_SCENARIO) is handed to
// the main page. The page lists its stored packages; when
// the fixture's scenario is not among them it imports the fixture as a user's
// file; then it plays the stored package's timeline, whose miniSEED resource
// goes through the back end's decoder. One JSON line with the list before,
// the import and the decoded frames goes to <file> and the program exits.
// Run twice with one profile, the second run shows the package kept across the
// restart. When QUORVEL_SELF_TEST_REPLAY_WENCHUAN names a Wenchuan package, the
// first run also imports it, opens the settings window, presses "开始回放" on
// it there and, once the main window shows its scene, "卸载资料"; the line
// then tells what the main window showed and what the library said.

#include <memory>
#include <string>

#include "startup/lib.hpp"

namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_replay_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report);

}  // namespace quorvel::self_tests
