#pragma once
// QUORVEL_SELF_TEST_SPEECH=<file> runs the speech self-test. The main page opens
// the settings window on its accessibility section; there the speech switch is
// turned on and "试听" pressed, and the card's status texts are noted until the
// sample has been heard. The main page notes every chunk its cloud speech plays
// and each status of its speech; once the sample is over it previews a longer
// sample and switches the sound off while its second chunk plays. One JSON line
// with both pages' reports goes to <file> and the program exits.

#include <memory>
#include <string>

#include "startup/lib.hpp"

namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_speech_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report);

}  // namespace quorvel::self_tests
