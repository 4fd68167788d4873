#pragma once
// QUORVEL_SELF_TEST_OCEAN=<file>: the main page opens its ocean page and, once
// the tsunami bulletin's areas show (at most 200 s), reports the panel's title,
// the area names, the group headings and the time card's status as one JSON
// line in <file>; then the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_ocean_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report);

}  // namespace quorvel::self_tests
