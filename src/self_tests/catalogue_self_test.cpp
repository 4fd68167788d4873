#include "self_tests/catalogue_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr std::string_view kCatalogueScript = R"JS(
  const key = "quorvel.earthquake-preferences.v1";
  const wanted = JSON.stringify({ source: "all", enabledSources: ["cenc", "bgs"] });
  if (localStorage.getItem(key) !== wanted) {
    localStorage.setItem(key, wanted);
    location.reload();
    return;
  }
  const sources = () => texts(".catalogue-row__sources");
  const ready = () => sources().includes("CENC") && sources().includes("BGS");
  const fields = () => ({
    places: texts(".catalogue-row__place"),
    sources: sources(),
    magnitudes: texts(".catalogue-row__magnitude"),
    error: texts(".catalogue-panel__error").join(" | ") || null,
  });
)JS";

}  // namespace

void install_catalogue_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    install_route_check_self_test(options, shell, report, "#/disasters/earthquake", "catalogue", kCatalogueScript);
}

}  // namespace quorvel::self_tests
