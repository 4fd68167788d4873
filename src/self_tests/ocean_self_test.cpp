/*
 * Gives the shared route check what is particular to the ocean page: a script that tells when the
 * page is ready and which fields to report.
 */
#include "self_tests/ocean_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// An area's button holds its name first, then any change badge.
constexpr std::string_view kOceanScript = R"JS(
  const areaNames = () =>
    Array.from(document.querySelectorAll(".ocean-page .ocean-area-name"), (element) =>
      (element.firstChild ? element.firstChild.textContent : "").trim(),
    );
  const ready = () => areaNames().length > 0;
  const fields = () => ({
    title: text(".ocean-page .ocean-title"),
    areas: areaNames(),
    groups: Array.from(document.querySelectorAll(".ocean-page .ocean-group-head"), (head) =>
      Array.from(head.children, (part) => part.textContent.trim()).join(" "),
    ),
    recent: texts(".ocean-page .ocean-report .ocean-note").filter((note) => note.startsWith("发布")),
    empty: text(".ocean-page .ocean-empty h2"),
  });
)JS";

}  // namespace

void install_ocean_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report) {
    // In the script, ready turns true with the first area name, and fields gathers the values to
    // report. fields leans on text and texts, which the shared script has to supply; its recent
    // list keeps just the notes that start with 发布.
    install_route_check_self_test(options, shell, report, "#/disasters/ocean", "ocean", kOceanScript);
}

}  // namespace quorvel::self_tests
