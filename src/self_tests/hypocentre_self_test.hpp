#pragma once
// QUORVEL_SELF_TEST_HYPOCENTRE=<file>: once the main page's shell shows, the
// page starts the hypocentre worker, answers its location requests with the
// real `compute_srev_hyp`, feeds it a synthetic earthquake (25 Wolfx stations
// rising at their P times after 30 s of quiet, 40 quiet stations) and reports
// the events of the last frame, the number of estimator calls and any errors
// as one JSON line in <file>; then the program exits. A page that gives no
// answer within 120 s reports {"timeout": true}.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_hypocentre_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report);

}  // namespace quorvel::self_tests
