#pragma once
// QUORVEL_SELF_TEST_CLEAR=<file> runs the local-data clearing self-test across
// one restart. First start: the main page stores a preferences record, a
// completed quick start, an imported wallpaper and a session token, the hook
// notes which files and credential entries exist, and the settings window's
// about section clears everything through its dialog. The program restarts;
// on the second start the hook notes the files again before anything runs,
// the main page reports how it started, and the program exits. Every step is
// one JSON line in <file>.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_clear_data_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report);

}  // namespace quorvel::self_tests
