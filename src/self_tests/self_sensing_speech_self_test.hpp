#pragma once
// QUORVEL_SELF_TEST_SELF_SENSING_SPEECH=<file>: once the main page shows its
// shell, it opens the real-time earthquake page and reports stage "page"; once
// the page's live self-sensing reports hold a located one (stage "located",
// and what the engine holds every two seconds before, stage "waiting") and
// speech has read it to the end, the page is paused from the map's context
// menu ("暂停更新") and stage "paused" is reported with the report's number.
// Once a later report of the event is in (the page still paused), the settings
// card's catalogue sample is previewed as a marker; once it has played, the
// final line {kind "self-sensing-speech"} follows and the program exits. Every
// stage is one JSON line {kind "self-sensing-speech-stage"} in <file>.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_self_sensing_speech_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                           const std::string& report);

}  // namespace quorvel::self_tests
