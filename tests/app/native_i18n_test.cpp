/*
 * Checks how the app's own texts are looked up, filled in and switched between four languages, and
 * how the language is chosen at start. The current locale is one process-wide value that translate
 * and fill_text_placeholders read, so the fixture puts it back after a test. Locale names go
 * through an exact parser or a lenient detector for system tags, and the startup choice tries
 * stored preferences, then the UI language, then the environment. Switching also drives a tray and
 * a title callback, with an undo when the title fails.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "app/native_i18n.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;

// Restores the process-wide locale after each test.
class NativeI18nTest : public ::testing::Test {
protected:
    NativeLocale saved = current_native_locale();
    void TearDown() override { store_current_native_locale(saved); }
};

TEST_F(NativeI18nTest, AllFourPacksHoldTheSameKeysAsTexts) {
    std::set<std::string> reference;
    for (const auto& [key, value] : native_language_pack(NativeLocale::zh_cn).items()) reference.insert(key);
    for (const char* key : {"app.name", "native.open", "native.visibility", "native.autostart", "native.lightweight",
                            "native.quit", "native.eewTitle", "native.eewCancelled", "native.eewSource",
                            "native.report", "native.finalReport", "seismic.epicenterPending"})
        EXPECT_TRUE(reference.contains(key)) << key;
    for (NativeLocale locale : kAllNativeLocales) {
        SCOPED_TRACE(std::string(native_locale_name(locale)));
        std::set<std::string> keys;
        for (const auto& [key, value] : native_language_pack(locale).items()) {
            keys.insert(key);
            // lookup_native_text treats a value that is not text as missing, so a number here
            // would silently bring up the zh-CN text in another language.
            EXPECT_TRUE(value.is_string()) << key;
        }
        // Set equality fails both ways, for a key this pack lacks and for an extra one that zh-CN
        // lacks.
        EXPECT_EQ(keys, reference);
    }
}

TEST_F(NativeI18nTest, TranslatesInTheCurrentLocale) {
    const std::pair<NativeLocale, const char*> names[] = {{NativeLocale::zh_cn, "雀维天气"},
                                                          {NativeLocale::zh_tw, "雀維天氣"},
                                                          {NativeLocale::en, "Quorvel Weather"},
                                                          {NativeLocale::ja, "雀维天気"}};
    for (const auto& [locale, name] : names) {
        store_current_native_locale(locale);
        EXPECT_EQ(translate("app.name"), name);
    }
    store_current_native_locale(NativeLocale::zh_tw);
    EXPECT_EQ(translate("native.lightweight"), "輕量模式（僅 EEW）");
    EXPECT_EQ(translate("no.such.key"), "no.such.key");

    // A key only the zh-CN pack holds answers its zh-CN text; a value that is not text counts as missing.
    const json zh_cn = {{"only.here", "仅此处"}, {"shared", "共有"}};
    // Here only.here is the number 5, so the lookup passes over it and takes the zh-CN text, while
    // shared is found in this pack first.
    const json en = {{"shared", "Shared"}, {"only.here", 5}};
    EXPECT_EQ(lookup_native_text(en, zh_cn, "only.here"), "仅此处");
    EXPECT_EQ(lookup_native_text(en, zh_cn, "shared"), "Shared");
    EXPECT_EQ(lookup_native_text(en, zh_cn, "absent"), "absent");
}

TEST_F(NativeI18nTest, FillsOnePlaceholderNamePerCall) {
    store_current_native_locale(NativeLocale::en);
    // The first argument is a key: it is translated to "Report {revision}", and the placeholder is
    // then replaced in that text.
    EXPECT_EQ(fill_text_placeholders("native.report", "revision", "3"), "Report 3");
    // Names must match whole: rev is a prefix of revision and still fills nothing.
    EXPECT_EQ(fill_text_placeholders("native.report", "rev", "3"), "Report {revision}");
    EXPECT_EQ(fill_text_placeholders("native.finalReport", "report", "Report 3"), "Report 3 · Final");
    store_current_native_locale(NativeLocale::ja);
    EXPECT_EQ(fill_text_placeholders("native.report", "revision", "12"), "第12報");
    // A key no pack holds is its own text: other groups, doubled braces and an
    // unmatched "{" stay as they are.
    EXPECT_EQ(fill_text_placeholders("a {x} {{x}} {y} {x}{x} {x", "x", "1"), "a 1 {{x}} {y} 11 {x");
    // The inserted value is not scanned again; a fill that repeated until no {x} was left would
    // not end here.
    EXPECT_EQ(fill_text_placeholders("{x}", "x", "{x}"), "{x}");
}

TEST_F(NativeI18nTest, ParsesTheFiveAcceptedNamesExactly) {
    EXPECT_EQ(*parse_native_locale("zh-CN"), NativeLocale::zh_cn);
    EXPECT_EQ(*parse_native_locale("zh-TW"), NativeLocale::zh_tw);
    EXPECT_EQ(*parse_native_locale("en"), NativeLocale::en);
    // An alias: it parses to en, whose own name is "en", so parsing and naming do not round-trip
    // for it.
    EXPECT_EQ(*parse_native_locale("en-x-sga"), NativeLocale::en);
    EXPECT_EQ(*parse_native_locale("ja"), NativeLocale::ja);
    // Matching is case-sensitive and has no default, so the empty string is an error too, and the
    // message quotes the refused name.
    for (const char* name : {"EN", "zh-cn", "fr", ""})
        EXPECT_EQ(parse_native_locale(name).error(),
                  std::string("unknown variant `") + name + "`, expected one of `zh-CN`, `zh-TW`, `en`, `en-x-sga`, `ja`");
    EXPECT_EQ(native_locale_name(NativeLocale::en), "en");
}

TEST_F(NativeI18nTest, DetectsSystemLocaleTags) {
    // Tags may use - or _, in either case, and a suffix such as .UTF-8 does not matter. For zh,
    // the script Hant or the regions TW, HK and MO give zh_tw, while SG and CN give zh_cn. The
    // language part must match whole, so eng is not taken for en.
    const std::pair<const char*, std::optional<NativeLocale>> cases[] = {
        {"zh_TW.UTF-8", NativeLocale::zh_tw}, {"zh-Hant-HK", NativeLocale::zh_tw},
        {"zh-SG", NativeLocale::zh_cn},       {"zh_CN.GB18030", NativeLocale::zh_cn},
        {"ZH-MO", NativeLocale::zh_tw},       {"zh-hant", NativeLocale::zh_tw},
        {"zh-H\xE2\x84\xAA", NativeLocale::zh_tw},  // the Kelvin sign lower-cases to "k"
        {"en_US.UTF-8", NativeLocale::en},    {"en", NativeLocale::en},
        {"ja_JP", NativeLocale::ja},          {"ko-KR", std::nullopt},
        {"C", std::nullopt},                  {"POSIX", std::nullopt},
        {"eng", std::nullopt},                {"", std::nullopt},
        {"\xC4\xB0t", std::nullopt},  // capital I with dot: three characters once lower-cased
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(detect_system_locale(tag), expected) << tag;
}

TEST_F(NativeI18nTest, ChoosesTheStartupLocaleInItsOrder) {
    std::map<std::string, std::string> variables;
    // Takes the place of the process environment and reads variables by reference, so the
    // assignments below change what the next choice sees.
    auto environment = [&](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
    auto choose = [&](const json* preferences, std::optional<std::string> ui) {
        return choose_startup_locale(preferences, ui, environment);
    };
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::zh_cn);

    // LANGUAGE is a colon-separated list and outranks LANG: fr is not supported, so the next
    // entry, ja, wins over en.
    variables = {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:ja:en"}};
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::ja);
    EXPECT_EQ(choose(nullptr, "ko-KR"), NativeLocale::ja);  // unrecognised UI language: the environment decides
    variables["LC_MESSAGES"] = "zh_HK.UTF-8";
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::zh_tw);
    variables["LC_ALL"] = "C";  // set but unrecognised: the next variable is tried
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::zh_tw);
    variables["LC_ALL"] = "\xFF" "ja";  // not valid Unicode: passed over
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::zh_tw);
    variables["LC_ALL"] = "en";
    EXPECT_EQ(choose(nullptr, std::nullopt), NativeLocale::en);
    EXPECT_EQ(choose(nullptr, "zh-CN"), NativeLocale::zh_cn);  // the UI language before the environment

    const json sga = {{"ui", {{"locale", "en-x-sga"}}}};
    // A stored preference must be an exact name, unlike a system tag, so EN is ignored and the UI
    // language ja decides. The number 2 below is passed over in the same way.
    const json upper = {{"ui", {{"locale", "EN"}}}};
    const json not_text = {{"ui", {{"locale", 2}}}};
    EXPECT_EQ(choose(&sga, "ja"), NativeLocale::en);
    EXPECT_EQ(choose(&upper, "ja"), NativeLocale::ja);
    EXPECT_EQ(choose(&not_text, "ja"), NativeLocale::ja);
}

TEST_F(NativeI18nTest, SettingTheLocaleRollsBackWhenTheTitleCannotFollow) {
    store_current_native_locale(NativeLocale::zh_cn);
    std::vector<std::string> calls;
    Status title_result;
    // Translates when called, so the recorded text shows which locale was stored at that moment:
    // "tray Quit" means en was stored before the tray was refreshed.
    NativeLocaleTargets targets{[&]() -> Status {
                                    calls.push_back("tray " + std::string(translate("native.quit")));
                                    return {};
                                },
                                [&](const std::string& title) {
                                    calls.push_back("title " + title);
                                    return title_result;
                                }};
    ASSERT_TRUE(set_native_locale(NativeLocale::zh_cn, targets));
    EXPECT_TRUE(calls.empty());  // the current locale: nothing is touched

    ASSERT_TRUE(set_native_locale(NativeLocale::en, targets));
    EXPECT_EQ(calls, (std::vector<std::string>{"tray Quit", "title Quorvel Weather"}));
    EXPECT_EQ(current_native_locale(), NativeLocale::en);

    calls.clear();
    title_result = fail("no title for you");
    EXPECT_EQ(set_native_locale(NativeLocale::ja, targets).error(), "no title for you");
    EXPECT_EQ(current_native_locale(), NativeLocale::en);
    // The failed switch stores ja, refreshes the tray and is refused by the title, then stores en
    // and repeats both calls. The title refuses during the undo as well, and the locale still ends
    // at en.
    EXPECT_EQ(calls, (std::vector<std::string>{"tray 終了", "title 雀维天気", "tray Quit", "title Quorvel Weather"}));
}

}  // namespace
}  // namespace quorvel::app
