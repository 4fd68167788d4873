/*
 * Exercises the helpers that read, parse and replace small configuration files, and the two
 * helpers that check API addresses and mask labels. Reading and parsing share one convention: an
 * absent file is a success holding nothing, while a file that is present but unusable is an error.
 * Writing goes through a temporary sibling, so the tests look at the target and at that sibling.
 * Error texts are compared word for word, so a changed message fails here too.
 */
#include "services/local_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace quorvel::services {
namespace {

namespace fs = std::filesystem;

TEST(LocalConfigFile, ReadsUpToTheBoundAndNoFurther) {
    test::TempDir folder;
    const auto path = folder.path() / "weather-provider.json";
    EXPECT_FALSE(read_local_config_file(path).value()) << "a missing file is nothing, not an error";

    // The limit is inclusive: a file of exactly kLocalConfigMaxBytes comes back whole, and one
    // byte more is an error, not a shortened text.
    test::write_file(path, std::string(kLocalConfigMaxBytes, 'a'));
    auto exact = read_local_config_file(path);
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)->size(), kLocalConfigMaxBytes);

    test::write_file(path, std::string(kLocalConfigMaxBytes + 1, 'a'));
    EXPECT_EQ(read_local_config_file(path).error(), "本机配置文件过大");

    // A folder exists but cannot be read as a file, so it must be reported as unreadable and not
    // be mistaken for a missing file.
    fs::create_directory(folder.path() / "a-folder");
    EXPECT_EQ(read_local_config_file(folder.path() / "a-folder").error(), "无法读取本机配置，原有配置已保留");
}

TEST(LocalConfigFile, ParsesOneBoundedJsonText) {
    test::TempDir folder;
    const auto path = folder.path() / "intelligence-provider.json";
    EXPECT_FALSE(parse_local_config(path).value());
    test::write_file(path, R"({"b":1,"a":[true]})");
    auto parsed = parse_local_config(path);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((**parsed)["a"][0], true);

    // A cut-off object, arrays nested 129 deep and two values in one text all give the same error.
    // Depth 128, tried below, is still accepted.
    for (std::string bad : {std::string("{\"a\":"), std::string(129, '[') + std::string(129, ']'), std::string("1 2")}) {
        test::write_file(path, bad);
        EXPECT_EQ(parse_local_config(path).error(), "本机配置格式错误，原有配置已保留") << bad.substr(0, 20);
    }
    test::write_file(path, std::string(128, '[') + std::string(128, ']'));
    EXPECT_TRUE(parse_local_config(path));
}

TEST(LocalConfigFile, ReplacesThroughOneTemporarySibling) {
    EXPECT_EQ(local_config_temporary_path("/c/weather-provider.json"), fs::path("/c/weather-provider.quorvel-next"));
    // The extension is replaced, not extended, so two files that differ only in extension share
    // one temporary name. Writing both at once would make them collide.
    EXPECT_EQ(local_config_temporary_path("/c/intelligence-provider.json"),
              local_config_temporary_path("/c/intelligence-provider.key"));
    EXPECT_EQ(local_config_temporary_path("/c/settings"), fs::path("/c/settings.quorvel-next"));

    test::TempDir folder;
    // Neither "nested" nor "deeper" exists yet, so the first write has to create both, and the
    // second has to replace a file that is already there.
    const auto path = folder.path() / "nested" / "deeper" / "weather-provider.json";
    ASSERT_TRUE(write_local_config_atomically(path, "old"));
    ASSERT_TRUE(write_local_config_atomically(path, local_config_text(nlohmann::json{{"z", 1}, {"a", "中"}})));
    EXPECT_EQ(test::read_file(path), "{\n  \"a\": \"中\",\n  \"z\": 1\n}");
    EXPECT_FALSE(fs::exists(local_config_temporary_path(path)));

    // A bare file name has no folder part, which is refused before anything is written.
    EXPECT_EQ(write_local_config_atomically("weather-provider.json", "x").error(), "配置目录无效");
    test::write_file(folder.path() / "a-file", "");
    EXPECT_EQ(write_local_config_atomically(folder.path() / "a-file" / "x.json", "x").error(), "无法创建本机配置目录");

    // The temporary name is taken by a folder: nothing is written, the old file stays.
    fs::create_directory(local_config_temporary_path(path));
    EXPECT_EQ(write_local_config_atomically(path, "new").error(), "无法保存本机配置");
    EXPECT_EQ(test::read_file(path), "{\n  \"a\": \"中\",\n  \"z\": 1\n}");
}

TEST(ApiBaseUrl, AcceptsHttpsAndLocalHttpOnly) {
    struct Case {
        const char* text;
        // With true, a bare host is completed to https and a path such as "/v7" is refused. With
        // false, a path such as "/v1" is fine but the scheme must be given.
        bool host_only;
        const char* error;  // null: accepted
    };
    const char* refused = "接口必须使用 HTTPS，且不能包含账号、查询参数或片段";
    const Case cases[] = {
        {"devapi.qweather.com", true, nullptr},
        {" https://devapi.qweather.com/ ", true, nullptr},
        {"https://devapi.qweather.com:443", true, nullptr},
        {"http://localhost:9999", true, nullptr},
        {"http://127.0.0.1:1/", true, nullptr},
        {"http://devapi.qweather.com", true, refused},
        {"https://user@devapi.qweather.com", true, refused},
        {"https://:secret@devapi.qweather.com", true, refused},
        {"https://devapi.qweather.com/?", true, refused},
        {"https://devapi.qweather.com/#top", true, refused},
        {"https://devapi.qweather.com/v7", true, refused},
        {"https://api.example.com/v1", false, nullptr},
        {"http://localhost:11434/v1", false, nullptr},
        {"api.example.com/v1", false, "接口地址无效"},
        {"https://", true, "接口地址无效"},
        {"ftp://api.example.com/", false, refused},
    };
    for (const auto& c : cases) {
        auto checked = validate_api_base_url(c.text, c.host_only);
        if (c.error) {
            ASSERT_FALSE(checked) << c.text;
            EXPECT_EQ(checked.error(), c.error) << c.text;
        } else {
            // The error is read only when the check failed, because a successful result holds
            // none.
            EXPECT_TRUE(checked) << c.text << ": " << (checked ? "" : checked.error());
        }
    }
    EXPECT_EQ(validate_api_base_url("devapi.qweather.com", true)->href(), "https://devapi.qweather.com/");
}

// Up to four characters give a fixed "••••", so a short label shows nothing of itself. Longer ones
// show the last four behind one bullet per hidden character, capped at eight: 12 and 20 characters
// both get eight bullets.
TEST(MaskLabel, ShowsTheLastFourCharactersBehindAtMostEightBullets) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "••••"},
        {"abcd", "••••"},
        {"abcde", "•bcde"},
        {"0123456789AB", "••••••••89AB"},
        {"0123456789ABCDEFGHIJ", "••••••••GHIJ"},
        {"密钥标识一二三四", "••••一二三四"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(mask_label(text), masked) << text;
    // Six scalars (an emoji is one): two bullets and the last four.
    EXPECT_EQ(mask_label("key-\xF0\x9F\x94\x91\xF0\x9F\x94\x91"), "••y-\xF0\x9F\x94\x91\xF0\x9F\x94\x91");
}

}  // namespace
}  // namespace quorvel::services
