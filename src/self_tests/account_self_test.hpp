#pragma once
// QUORVEL_SELF_TEST_ACCOUNT=<file>: once the main page has restored the
// account session, it reports one JSON line to <file>: signed in, the name the
// sidebar shows and the title of the announcement that popped up; or, when
// the session could not be confirmed, the account's status text. The program
// then waits until <file>.done exists (the test may still be waiting on the
// fake maker service) and exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_account_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report);

}  // namespace quorvel::self_tests
