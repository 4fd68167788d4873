#pragma once
// QUORVEL_SELF_TEST_WEATHER=<file>: the main page opens its weather page and,
// once the current weather and its attribution show (at most 200 s), reports
// both texts as one JSON line in <file>; then the program exits.

#include <memory>
#include <string>

namespace quorvel::app {
struct RunOptions;
}
namespace quorvel::shell {
class GtkShell;
}

namespace quorvel::self_tests {

void install_weather_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report);

}  // namespace quorvel::self_tests
