/*
 * Supplies the home route and its page-side checks to the shared route check, which does the
 * waiting and reporting.
 */
#include "self_tests/home_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// Defines ready, the condition to wait for, and fields, the values to report; text has to come
// from the script around it. A PGA of --- does not count as a reading.
constexpr std::string_view kHomeScript = R"JS(
  const card = () => document.querySelector('[data-guide-target="device-status"]');
  const state = () => (card() ? card().getAttribute("data-state") : null);
  const pga = () => text('[data-testid="station-pga"]');
  const ready = () => state() === "online" && pga() && pga() !== "---";
  const fields = () => ({
    state: state(),
    name: text('[data-testid="station-name"]'),
    pga: pga(),
    shindo: text('[data-testid="station-shindo"]'),
    status: text('[data-testid="station-status"]'),
    greeting: text('[data-testid="greeting"]'),
  });
)JS";

}  // namespace

void install_home_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                            const std::string& report) {
    install_route_check_self_test(options, shell, report, "#/", "home", kHomeScript);
}

}  // namespace quorvel::self_tests
