#pragma once
// QUORVEL_SELF_TEST_EARTHQUAKE_PAGE=<file>: once the home card shows the
// current warning, the main page opens its real-time earthquake page; three
// seconds later, with the warning's fronts drawn, a CENC row in the catalogue
// and the feeds' lines gone from the time card, it reports what the page showed,
// how long the map took and where the camera framed the epicentre ("opened");
// three seconds after a second warning's card shows, the framing again
// ("arrived"). Each line in <file> is followed by a screen dump; then the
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

void install_earthquake_page_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report);

}  // namespace quorvel::self_tests
