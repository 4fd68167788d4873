#pragma once
// QUORVEL_SELF_TEST_OBSERVATION_MAP=<file>: once the main page's shell shows,
// the page opens the observation map and waits until the feed bar shows a
// frame time for TREM and a live-station count above 0 and the map has drawn
// station icons; it reports the feed bar and the map's state as one JSON line
// {kind "observation-map", stage "drawn"} in <file>, and the screen is dumped
// to <file>.xwd a second later (line {kind "screenshot"}). Then the settings
// window shows the observation map's stations without data and turns its
// icons off; once the map has drawn more dots and no icon, the page reports
// stage "switched", the settings window is hidden, the screen is dumped to
// <file>.switched.xwd, and the program exits.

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
