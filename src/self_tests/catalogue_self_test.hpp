#pragma once
// QUORVEL_SELF_TEST_CATALOGUE=<file>: the main page keeps only the CENC list
// and the BGS feed as catalogue sources (stored, then the page loads again),
// opens its earthquake route and, once the catalogue panel shows both agencies'
// reports (at most 200 s), reports the rows as one JSON line in <file>; then the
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

void install_catalogue_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report);

}  // namespace quorvel::self_tests
