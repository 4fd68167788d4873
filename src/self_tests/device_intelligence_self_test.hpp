#pragma once
// QUORVEL_SELF_TEST_DEVICE_INTELLIGENCE=<file>: the main page opens the device
// overview and waits until the own station streams live with a drawn waveform,
// then opens the intelligence page, asks for the briefing and waits until the
// streamed answer is complete; both are reported as one JSON line in <file>,
// and the program exits. The session budget bounds every wait.

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {

void install_device_intelligence_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                           const std::string& report);

}  // namespace quorvel::self_tests
