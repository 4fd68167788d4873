#pragma once
// QUORVEL_SELF_TEST_OBSERVATION_MAP=<file>: once the main page's shell shows,
// the page opens the observation map and waits until the feed bar shows a
// frame time for TREM and a live-station count above 0; it reports the feed
// bar and the map's state as one JSON line {kind "observation-map"} in <file>,
// the screen is dumped to <file>.xwd a second later (line {kind "screenshot"}),
// and the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_observation_map_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report);

}  // namespace quorvel::self_tests
