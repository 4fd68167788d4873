/*
 * Hands the shared route check the "#/weather" page and the script that decides when it is ready
 * and what to report.
 */
#include "self_tests/weather_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// ready needs both a temperature other than the "--" placeholder and an attribution. fields
// collects more than that, including the page's error text, so a report can show why the weather
// is missing.
constexpr std::string_view kWeatherScript = R"JS(
  const temperature = () => text('.weather-page [data-field="temperature"]');
  const attribution = () => text('.weather-page [data-field="attribution"]');
  const ready = () => temperature() && temperature() !== "--" && attribution();
  const fields = () => ({
    temperature: temperature(),
    attribution: attribution(),
    condition: text(".weather-page .condition"),
    place: text(".weather-page .location-button strong"),
    error: text(".weather-page .page-error"),
  });
)JS";

}  // namespace

void install_weather_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    install_route_check_self_test(options, shell, report, "#/weather", "weather", kWeatherScript);
}

}  // namespace quorvel::self_tests
