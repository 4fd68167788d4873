#pragma once
// QUORVEL_SELF_TEST_WALLPAPER=<file> runs the wallpaper self-test: the main page
// asks get_desktop_wallpaper, loads the answered picture through the asset scheme
// and QUORVEL_SELF_TEST_WALLPAPER_UNANSWERED (a picture never answered) the same
// way; one JSON line with the answer and both outcomes goes to <file> and the
// program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_wallpaper_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report);

}  // namespace quorvel::self_tests
