// The back end stands in floors, and includes point only downward:
//   startup/ (with self_tests/ and main.cpp)   the composition root: start-up, run loop, exit, wiring
//   feeds, alerting, stations, hypocentre, dmdata, services, desktop   the subsystems
//   app/                                        the application core the subsystems stand on
//   core/                                       dispatcher, handler and answer types, context, facilities
//   support/, platform/, shell/                 shared helpers and the operating-system layer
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
enum class Floor { base, core, app, subsystem, root };

Floor floor_of_folder(std::string_view folder) {
    if (folder == "support" || folder == "platform" || folder == "shell") return Floor::base;
    if (folder == "core") return Floor::core;
    if (folder == "app") return Floor::app;
    if (folder == "startup" || folder == "self_tests") return Floor::root;
    return Floor::subsystem;
}

Floor floor_of_file(const std::string& relative) {
    const auto slash = relative.find('/');
    if (slash == std::string::npos) return Floor::root;  // main.cpp
    return floor_of_folder(std::string_view(relative).substr(0, slash));
}

// The offences of one file: every project include whose folder stands above the
// file's own floor. Subsystems may include each other (their own order is kept
// by review, not here); every other floor sees only what is below it and itself.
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
        if (included > own && !same_folder) {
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
    const std::array<Case, 9> cases{{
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
