#pragma once
// QUORVEL_SELF_TEST_SELF_SENSING=<file>: once the main page's shell shows, the
// page waits until live self-sensing (switched on by the stored preferences)
// holds the user's own station, read from `get_station_reading` and
// `get_station_metadata`, as a fresh entry of the engine's station table, and
// reports that entry as one JSON line in <file>; then the program exits. A
// page that gives no answer within 60 s reports {"timeout": true}.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_self_sensing_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                    const std::string& report);

}  // namespace quorvel::self_tests
