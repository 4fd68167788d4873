#include "self_tests/weather_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kWeatherScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (selector) => {
    const element = document.querySelector(selector);
    return element ? element.textContent.trim() : null;
  };
  const started = Date.now();
  const check = () => {
    if (location.hash !== "#/weather") location.hash = "#/weather";
    const temperature = text('.weather-page [data-field="temperature"]');
    const attribution = text('.weather-page [data-field="attribution"]');
    const shown = temperature && temperature !== "--" && attribution;
    if (shown || Date.now() - started > 60000) {
      bridge.emit("quorvel-self-test-weather", {
        temperature,
        attribution,
        condition: text(".weather-page .condition"),
        place: text(".weather-page .location-button strong"),
        error: text(".weather-page .page-error"),
      });
      return;
    }
    setTimeout(check, 250);
  };
  setTimeout(check, 500);
})();
)JS";

}  // namespace

void install_weather_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    install_report_and_exit(options, shell, report, kWeatherScript, "quorvel-self-test-weather", "weather");
}

}  // namespace quorvel::self_tests
