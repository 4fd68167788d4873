#pragma once
// QUORVEL_SELF_TEST_DMDATA=<file> runs the DMDATA self-test: once the main page
// shows its shell it connects DMDATA through the bridge with the key "abcdefgh"
// and opens the settings window on its disasters section. The settings page
// reports "ready" (a JSON line in <file>) once its DMDATA information page says
// it is receiving; when a VXSE53 telegram is listed there it reports "listed"
// with the time it appeared, its title, facts and raw telegram, and the
// program exits. The main page switches speech on before connecting and
// records every sound it plays; it reports "speech-heard" once a first spoken
// chunk has ended, and "signal-then-speech" (with the sounds) once the speech
// that started after the tsunami start signal is over, and the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_dmdata_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report);

}  // namespace quorvel::self_tests
