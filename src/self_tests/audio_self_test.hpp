#pragma once
// QUORVEL_SELF_TEST_AUDIO=<file> runs the audio self-test: the main page loads
// every alert sound through its audio element and plays one cue with no user
// input; one JSON line with the outcome goes to <file> and the program exits.

#include <memory>
#include <string>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_audio_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report);

}  // namespace quorvel::self_tests
