// The back end stays portable: operating-system headers are included only by the
// platform layer, the shell and the executable's entry. Everything else includes
// the C++ standard library and the portable libraries the project builds on.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "build_paths.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Portable libraries, by the path their headers are included with.
constexpr std::array<std::string_view, 16> kLibraryPrefixes = {
    "boost/", "nlohmann/", "curl/", "openssl/", "fmt/", "date/", "brotli/", "unicode/",
    "zip.h",  "zlib.h",    "png.h", "gif_lib.h", "pugixml.hpp", "stb", "kissfft.hh", "jpeglib.h",
};

bool is_portable_header(const std::string& header) {
    // The C++ standard library: <vector>, <cstdio>, ...
    if (header.find('/') == std::string::npos && header.find('.') == std::string::npos) return true;
    return std::any_of(kLibraryPrefixes.begin(), kLibraryPrefixes.end(),
                       [&](std::string_view prefix) { return header.starts_with(prefix); });
}

bool may_include_system_headers(const fs::path& relative) {
    const std::string text = relative.generic_string();
    // The desktop program's real-window self-tests sit beside its entry.
    return text.starts_with("platform/") || text.starts_with("shell/") || text.starts_with("self_tests/") ||
           text == "main.cpp";
}

TEST(Portability, OnlyThePlatformLayerTheShellAndTheEntryIncludeSystemHeaders) {
    const fs::path source = fs::path(QUORVEL_SOURCE_DIR) / "src";
    const std::regex include_line(R"(^\s*#\s*include\s*<([^>]+)>)");
    std::vector<std::string> offences;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".h")) continue;
        const fs::path relative = fs::relative(entry.path(), source);
        if (may_include_system_headers(relative)) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, include_line) && !is_portable_header(match[1].str())) {
                offences.push_back("src/" + relative.generic_string() + ":" + std::to_string(number) + " includes <" +
                                   match[1].str() + ">");
            }
        }
    }
    ASSERT_GT(files, 0u) << "no sources found under " << source;
    std::string report;
    for (const auto& offence : offences) report += "\n  " + offence;
    EXPECT_TRUE(offences.empty())
        << "operating-system headers outside src/platform, src/shell and src/main.cpp (move the call behind "
           "src/platform; a portable library's header belongs in kLibraryPrefixes):"
        << report;
}

}  // namespace
}  // namespace quorvel
