#pragma once
// QUORVEL_SELF_TEST_OBSERVATION_SIMULATION=<file>: once the main page's shell
// shows, the page opens the observation map and waits until the map has drawn
// TREM stations; then the settings window presses "微弱反应" (the weak
// station-reaction test), which shows the earthquake page in the main window,
// and the main page goes back to the observation map from the sidebar. Once
// the map draws the test's stations and its time light is in simulation mode,
// the page reports stage "simulation" (the dots, the light, its details and the
// milliseconds from the earthquake page to that moment) as one JSON line
// {kind "observation-simulation"} in <file>, the settings window is hidden and
// the screen is dumped to <file>.xwd a second later (line {kind "screenshot"}).
// Then the page chooses "恢复实时" in the map's context menu and, once the map
// draws TREM stations again, reports stage "restored"; the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_observation_simulation_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                              const std::string& report);

}  // namespace quorvel::self_tests
