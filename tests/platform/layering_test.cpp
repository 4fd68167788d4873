// The back end stands in floors, and includes point only downward:
//   startup/ (with self_tests/ and main.cpp)   the composition root: start-up, run loop, exit, wiring
//   feeds, alerting, stations, hypocentre, dmdata, services, desktop   the subsystems
//   app/                                        the application core the subsystems stand on
//   core/                                       dispatcher, handler and answer types, context, facilities
//   shell/                                      the web-view shell
//   platform/                                   the operating-system layer and the network clients
//   support/                                    small shared helpers
// Subsystems may include each other, except where one stands below another:
//   feeds/ below dmdata/ (the DMDATA session feeds the map EEW store, never the reverse)
// A file that includes from a floor above its own is named with the include.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_paths.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The floor of a source file (its path relative to src/), lowest first.
enum class Floor { support, platform, shell, core, app, subsystem, root };

// Pairs of subsystems where the first stands below the second.
struct SubsystemOrder {
    std::string_view below;
    std::string_view above;
};
constexpr std::array<SubsystemOrder, 1> kSubsystemOrder{{{"feeds", "dmdata"}}};

Floor floor_of_folder(std::string_view folder) {
    if (folder == "support") return Floor::support;
    if (folder == "platform") return Floor::platform;
    if (folder == "shell") return Floor::shell;
    if (folder == "core") return Floor::core;
    if (folder == "app") return Floor::app;
    if (folder == "startup" || folder == "self_tests") return Floor::root;
    return Floor::subsystem;
}

std::string_view folder_of_file(std::string_view relative) {
    const auto slash = relative.find('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

Floor floor_of_file(const std::string& relative) {
    const std::string_view folder = folder_of_file(relative);
    if (folder.empty()) return Floor::root;  // main.cpp
    return floor_of_folder(folder);
}

bool stands_above(std::string_view included, std::string_view own) {
    return std::ranges::any_of(kSubsystemOrder,
                               [&](const SubsystemOrder& order) { return order.below == own && order.above == included; });
}

// The offences of one file: every project include whose folder stands above the
// file's own floor, or above its own subsystem in `kSubsystemOrder`. Subsystems
// may otherwise include each other; every other floor sees only what is below
// it and itself.
std::vector<std::string> offences_in(const std::string& relative, std::istream& text) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_0-9]+)/[^"]+")re");
    const Floor own = floor_of_file(relative);
    std::vector<std::string> offences;
    std::string line;
    for (int number = 1; std::getline(text, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include_line)) continue;
        const std::string folder = match[1].str();
        const Floor included = floor_of_folder(folder);
        const bool same_folder = relative.starts_with(folder + "/");
        if ((included > own || stands_above(folder, folder_of_file(relative))) && !same_folder) {
            offences.push_back("src/" + relative + ":" + std::to_string(number) + " includes from " + folder + "/");
        }
    }
    return offences;
}

std::vector<std::string> offences_in(const std::string& relative, const std::string& text) {
    std::istringstream in(text);
    return offences_in(relative, in);
}

TEST(Layering, IncludesFromAFloorAboveAreNamedWithTheirFile) {
    struct Case {
        const char* file;
        const char* text;
        std::vector<std::string> offences;
    };
    const std::array<Case, 14> cases{{
        {"feeds/map_feeds.cpp", "#include \"startup/subsystems.hpp\"\n",
         {"src/feeds/map_feeds.cpp:1 includes from startup/"}},
        {"desktop/update.cpp", "#include <vector>\n#include \"support/json_read.hpp\"\n  #  include \"startup/lib.hpp\"\n",
         {"src/desktop/update.cpp:3 includes from startup/"}},
        {"services/eq_level.cpp", "#include \"self_tests/self_test_support.hpp\"\n",
         {"src/services/eq_level.cpp:1 includes from self_tests/"}},
        {"app/lifecycle.cpp", "#include \"alerting/lightweight_state.hpp\"\n",
         {"src/app/lifecycle.cpp:1 includes from alerting/"}},
        {"core/dispatcher.cpp", "#include \"app/preferences.hpp\"\n#include \"core/app.hpp\"\n",
         {"src/core/dispatcher.cpp:1 includes from app/"}},
        {"support/json_read.cpp", "#include \"core/dispatcher.hpp\"\n",
         {"src/support/json_read.cpp:1 includes from core/"}},
        {"support/async_fifo_lock.hpp", "#include \"platform/http_client.hpp\"\n",
         {"src/support/async_fifo_lock.hpp:1 includes from platform/"}},
        {"support/json_read.cpp", "#include \"shell/shell.hpp\"\n",
         {"src/support/json_read.cpp:1 includes from shell/"}},
        {"platform/http_client.cpp", "#include \"support/cancel_token.hpp\"\n#include \"shell/shell.hpp\"\n",
         {"src/platform/http_client.cpp:2 includes from shell/"}},
        {"feeds/wolfx_eew.cpp", "#include \"support/strong_mark.hpp\"\n#include \"dmdata/dmdata_eew.hpp\"\n",
         {"src/feeds/wolfx_eew.cpp:2 includes from dmdata/"}},
        {"dmdata/dmdata_session.cpp", "#include \"feeds/map_eew_publish.hpp\"\n#include \"platform/http_client.hpp\"\n",
         {}},
        {"alerting/lightweight.cpp",
         "#include \"app/lifecycle.hpp\"\n#include \"core/app.hpp\"\n#include \"feeds/map_feeds.hpp\"\n",
         {}},
        {"startup/lib.cpp", "#include \"feeds/map_feeds.hpp\"\n#include \"startup/setup.hpp\"\n", {}},
        {"main.cpp", "#include \"startup/lib.hpp\"\n#include \"self_tests/dmdata_self_test.hpp\"\n", {}},
    }};
    for (const auto& c : cases) EXPECT_EQ(offences_in(c.file, c.text), c.offences) << c.file;
}

TEST(Layering, NoSourceIncludesFromAFloorAboveItsOwn) {
    const fs::path source = fs::path(QUORVEL_SOURCE_DIR) / "src";
    std::vector<std::string> offences;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        ++files;
        std::ifstream in(entry.path());
        auto found = offences_in(fs::relative(entry.path(), source).generic_string(), in);
        offences.insert(offences.end(), found.begin(), found.end());
    }
    ASSERT_GT(files, 0u) << "no sources found under " << source;
    std::string report;
    for (const auto& offence : offences) report += "\n  " + offence;
    EXPECT_TRUE(offences.empty())
        << "includes from a floor above (startup/ wires the subsystems; a subsystem reaches the start-up's "
           "work through the hooks in core/subsystem_hooks.hpp):"
        << report;
}

}  // namespace
}  // namespace quorvel
