#pragma once
// QUORVEL_SELF_TEST_HOME=<file>: the main page shows its home page and, once
// the own station's card is online with a PGA (at most 200 s), reports the
// card's name, PGA, intensity and status texts as one JSON line in <file>;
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

void install_home_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                            const std::string& report);

}  // namespace quorvel::self_tests
