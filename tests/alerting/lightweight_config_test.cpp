// The stored lightweight configuration: reading, normalising, the exact file text,
// loading with its fall-backs and saving.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_config.hpp"
#include "test_support.hpp"

namespace quorvel::alerting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The exact bytes of a saved default configuration: two-space indent, members in this order and no
// newline at the end. The saving test also edits a copy of it to build its expected text.
constexpr const char* kDefaultFileText = R"({
  "enabled": false,
  "appearance": {
    "theme": "color",
    "wallpaperSource": "media",
    "wallpaperDynamic": false,
    "intensityScale": "jma",
    "soundEnabled": true,
    "soundVolume": 0.8
  }
})";

// Goes through a real file at the path the program derives from a folder, so reading the file is
// covered along with parsing it.
LightweightConfig loaded_from(const std::string& text) {
    test::TempDir dir;
    const auto path = lightweight_config_path(dir.path());
    test::write_file(path, text);
    return load_lightweight_config_file(path);
}

TEST(LightweightConfigFile, DefaultConfigurationWritesTheExactText) {
    EXPECT_EQ(lightweight_config_file_text(LightweightConfig{}), kDefaultFileText);
}

// Covers the writer alone, with volumes outside the range that normalising allows. Whole numbers
// keep a decimal part, and NaN and infinity become null because JSON has no form for them.
TEST(LightweightConfigFile, VolumeIsWrittenInShortestFormWithWholeNumbersAsFloatsAndNonFiniteAsNull) {
    struct Case {
        double volume;
        const char* written;
    };
    for (const auto& [volume, written] : std::vector<Case>{{1, "1.0"},
                                                           {0, "0.0"},
                                                           {0.25, "0.25"},
                                                           {0.1, "0.1"},
                                                           {std::numeric_limits<double>::quiet_NaN(), "null"},
                                                           {std::numeric_limits<double>::infinity(), "null"}}) {
        LightweightConfig config;
        config.appearance.soundVolume = volume;
        const auto text = lightweight_config_file_text(config);
        // The searched text includes the closing braces, which ties the volume to the last place
        // in the appearance and keeps "0.1" from matching the start of a longer number.
        EXPECT_NE(text.find(std::string("\"soundVolume\": ") + written + "\n  }\n}"), std::string::npos) << text;
    }
}

// Separates two outcomes. An unknown word or a volume out of range is corrected and the rest is
// kept, while a wrong type, a repeated key or broken JSON discards the entire file.
TEST(LightweightConfigFile, LoadsWhatItSavesAndFallsBackToTheDefaultOnAnyFault) {
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
        const char* theme;
        double volume;
    };
    // Most faulty rows set enabled to true, so a false result proves that the default replaced
    // everything. Compare a volume of 1.5, which loads as 1.0 with enabled still true, with a null
    // volume, which loses enabled too. Missing members and short arrays are no fault and take
    // defaults.
    const std::vector<Case> cases = {
        {"only enabled", R"({"enabled":true})", true, "color", 0.8},
        {"array with one element", "[true]", true, "color", 0.8},
        {"empty array", "[]", false, "color", 0.8},
        {"positional appearance", R"([true,["aurora","desktop",true,"mmi",false,0.5]])", true, "aurora", 0.5},
        {"unknown theme", R"({"enabled":true,"appearance":{"theme":"neon"}})", true, "color", 0.8},
        {"theme in other case", R"({"enabled":true,"appearance":{"theme":"Aurora"}})", true, "color", 0.8},
        {"volume above one", R"({"enabled":true,"appearance":{"soundVolume":1.5}})", true, "color", 1.0},
        {"volume below zero", R"({"enabled":true,"appearance":{"soundVolume":-0.2}})", true, "color", 0.0},
        {"integer volume", R"({"enabled":true,"appearance":{"soundVolume":0}})", true, "color", 0.0},
        {"unknown keys ignored", R"({"enabled":true,"extra":[1],"appearance":{"x":1}})", true, "color", 0.8},
        {"null volume", R"({"enabled":true,"appearance":{"soundVolume":null}})", false, "color", 0.8},
        {"string flag", R"({"enabled":true,"appearance":{"soundEnabled":"yes"}})", false, "color", 0.8},
        {"enabled twice", R"({"enabled":true,"enabled":true})", false, "color", 0.8},
        {"text after the document", R"({"enabled":true} x)", false, "color", 0.8},
        {"white space after the document", "{\"enabled\":true}\n \t", true, "color", 0.8},
        {"empty file", "", false, "color", 0.8},
        {"white space only", "  \n", false, "color", 0.8},
        {"a number", "1", false, "color", 0.8},
        {"too long an array", "[true,{},1]", false, "color", 0.8},
    };
    for (const auto& c : cases) {
        auto config = loaded_from(c.text);
        EXPECT_EQ(config.enabled, c.enabled) << c.name;
        EXPECT_EQ(config.appearance.theme, c.theme) << c.name;
        EXPECT_DOUBLE_EQ(config.appearance.soundVolume, c.volume) << c.name;
    }
    test::TempDir dir;
    // A missing file is not an error for the caller; it gives the default configuration.
    EXPECT_EQ(load_lightweight_config_file(dir.path() / "missing.json"), LightweightConfig{});
}

// Words are matched exactly, including case, and each member falls back alone: the bad wallpaper
// source becomes media while the good theme and scale beside it are kept.
TEST(LightweightConfigFile, NormalisationKeepsOnlyKnownWordsAndClampsTheVolume) {
    LightweightAppearance odd;
    odd.theme = "monochrome";
    odd.wallpaperSource = "DESKTOP";
    odd.intensityScale = "csis";
    // NaN cannot be clamped, since it compares false with both bounds, so it takes the default of
    // 0.8.
    odd.soundVolume = std::numeric_limits<double>::quiet_NaN();
    auto normal = normalize_lightweight_config(odd);
    EXPECT_EQ(normal.theme, "monochrome");
    EXPECT_EQ(normal.wallpaperSource, "media");
    EXPECT_EQ(normal.intensityScale, "csis");
    EXPECT_DOUBLE_EQ(normal.soundVolume, 0.8);

    // Swaps the roles: the wallpaper source is now valid and the scale is not, so each is seen
    // both kept and replaced.
    odd.wallpaperSource = "desktop";
    odd.intensityScale = "shindo";
    odd.theme = "high-contrast";
    normal = normalize_lightweight_config(odd);
    EXPECT_EQ(normal.wallpaperSource, "desktop");
    EXPECT_EQ(normal.intensityScale, "jma");
    EXPECT_EQ(normal.theme, "high-contrast");
}

// Unlike loading a file, which hides faults behind the default, this reader hands the message to
// its caller.
TEST(LightweightConfigFile, AppearanceArgumentErrorsAreTheReadersMessages) {
    EXPECT_EQ(read_lightweight_appearance(json("color")).error(),
              R"(invalid type: string "color", expected struct LightweightAppearance)");
    EXPECT_EQ(read_lightweight_appearance(json{{"soundVolume", nullptr}}).error(), "invalid type: null, expected f64");
    EXPECT_EQ(read_lightweight_appearance(json{{"soundEnabled", "on"}}).error(),
              R"(invalid type: string "on", expected a boolean)");
    auto read = read_lightweight_appearance(json::object());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, LightweightAppearance{});
    // A short array fills members from the front, and the ones not reached, such as soundEnabled,
    // keep their defaults.
    read = read_lightweight_appearance(json::array({"ocean", "media"}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->theme, "ocean");
    EXPECT_TRUE(read->soundEnabled);
}

TEST(LightweightConfigFile, SavingReplacesTheFileWholeAndNamesEachFailure) {
    test::TempDir dir;
    // The config folder does not exist yet, so a successful save also shows that it is created.
    const auto path = lightweight_config_path(dir.path() / "config");
    LightweightConfig config;
    config.enabled = true;
    config.appearance.soundVolume = 1;
    ASSERT_TRUE(save_lightweight_config_file(path, config));
    std::string expected = kDefaultFileText;
    // Replaces the first "false" only, which is the value of enabled; the one for wallpaperDynamic
    // comes later and must stay.
    expected.replace(expected.find("false"), 5, "true");
    expected.replace(expected.find("0.8"), 3, "1.0");
    EXPECT_EQ(test::read_file(path), expected);
    // The temporary file beside the target must be gone after a successful save.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // A file where the folder should be.
    test::write_file(dir.path() / "blocked", "x");
    auto blocked = save_lightweight_config_file(lightweight_config_path(dir.path() / "blocked"), config);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("无法创建应用配置目录：")) << blocked.error();

    // A bare file name has no parent folder, so it is refused as an invalid path.
    EXPECT_EQ(save_lightweight_config_file("lightweight-mode.v1.json", config).error(), "轻量模式配置路径无效");

    // A folder in the file's place: the write fails and what was there stays.
    fs::create_directories(dir.path() / "taken" / "lightweight-mode.v1.json");
    // The folder exists here, so creating it succeeds and the failure comes from the later step of
    // putting the file in place, which has its own message.
    auto taken = save_lightweight_config_file(lightweight_config_path(dir.path() / "taken"), config);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().starts_with("无法保存轻量模式配置：")) << taken.error();
}

TEST(LightweightConfigFile, StatusAnswerKeepsItsMemberOrder) {
    // Compares text rather than parsed values, because parsing would hide a change in member
    // order. The two flags differ, so swapped arguments would show.
    EXPECT_EQ(background_mode_status_json(true, false), R"({"lightweightEnabled":true,"autostartEnabled":false})");
}

}  // namespace
}  // namespace quorvel::alerting
