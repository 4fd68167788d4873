#pragma once
// QUORVEL_SELF_TEST_PREFERENCES=<file> runs the preferences self-test: the main
// window is sized to 960×600 and the main page reports its app preferences
// record, then sets the interface scale to 150 through its own preference store
// (the screen is then dumped to <file>.zoomed.xwd), then asks for 99; after each
// step one JSON line goes to <file> with the page's answer, its layout, the
// text it shows cut off and the main web view's zoom factor. The program then
// exits; started again on the same folders it reports the record it loaded.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_preferences_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report);

}  // namespace quorvel::self_tests
