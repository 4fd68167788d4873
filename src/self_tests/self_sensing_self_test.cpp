/*
 * Hands the self-sensing check to the shared page-call self-test, with 60000 ms as the time the
 * page has to answer.
 */
#include "self_tests/self_sensing_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_self_sensing_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                    const std::string& report) {
    install_page_call_self_test(options, shell, report, "self-sensing", 60000, "self-sensing");
}

}  // namespace quorvel::self_tests
