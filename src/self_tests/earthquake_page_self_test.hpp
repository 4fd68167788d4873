#pragma once
// QUORVEL_SELF_TEST_EARTHQUAKE_PAGE=<file>: the main page opens its real-time
// earthquake page and, once the map box says why there is no map, the
// catalogue shows a CENC row and the time card no longer lists the catalogue's
// or the warnings' feed as connecting (at most 90 s), reports what the page
// showed as one JSON line in <file>; then the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_earthquake_page_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report);

}  // namespace quorvel::self_tests
