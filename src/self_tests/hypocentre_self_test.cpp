/*
 * Has the page's hypocentre call run through the shared page-call helper, with 120000 ms as its
 * limit.
 */
#include "self_tests/hypocentre_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_hypocentre_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report) {
    install_page_call_self_test(options, shell, report, "hypocentre", 120000, "hypocentre");
}

}  // namespace quorvel::self_tests
