#pragma once
// QUORVEL_SELF_TEST_CATALOGUE=<file>: the main page keeps only the CENC list
// and the BGS feed as catalogue sources (stored, then the page loads again) and
// opens its earthquake route. Once the catalogue panel shows both agencies'
// reports it opens the settings window, where "目录来源" is set to USGS and then
// to "全部来源 / 自选组合" (the window reports the priority list's title as kind
// "catalogue-settings"); once the panel also shows ICL and SCEA reports, the main
// page reports both views of its rows as one JSON line (kind "catalogue") in
// <file>; then the program exits.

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
