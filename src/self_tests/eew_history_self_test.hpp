#pragma once
// QUORVEL_SELF_TEST_EEW_HISTORY=<file>: the main page opens the EEW history
// archive of its earthquake route, which queries the Chinese history service
// through the back end on mount; once the list shows its rows or an error, the
// page reports the total, the rows and the error as one JSON line in <file>;
// then the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_eew_history_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report);

}  // namespace quorvel::self_tests
