#pragma once
// QUORVEL_SELF_TEST_AVATAR=<file>: once the main page has a signed-in user, it
// opens the settings window on the account section; there a 600×400 PNG drawn
// in the page is chosen as the new avatar, the way the file dialog hands it
// over. The settings page reports the section's message (saved or failed) to
// <file> as one JSON line and the program exits. What was uploaded is the fake
// maker service's to tell.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_avatar_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report);

}  // namespace quorvel::self_tests
