#pragma once
// QUORVEL_SELF_TEST_STATION_WORKER=<file>: once the main page's shell shows,
// the page runs one "motion" frame through a station worker client of its own
// (a real module worker under the page's policy) and reports who answered,
// whether the client stayed on its worker, and the result's sizes, as one
// JSON line in <file>; then the program exits. A page that gives no answer
// within 30 s reports {"timeout": true}.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_station_worker_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                      const std::string& report);

}  // namespace quorvel::self_tests
