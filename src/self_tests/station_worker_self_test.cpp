/*
 * Registers the shared page-call self-test under the name "station-worker", giving the page 30000
 * ms to answer.
 */
#include "self_tests/station_worker_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_station_worker_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                      const std::string& report) {
    install_page_call_self_test(options, shell, report, "station-worker", 30000, "station-worker");
}

}  // namespace quorvel::self_tests
