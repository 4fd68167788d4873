// The front-end configuration record: the user's frontend.json with its bounds
// and token rule, the record's text, which windows get it, and start-up going
// on with the defaults after one stderr line when the file is bad.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "startup/front_end_config.hpp"
#include "shell/bridge.hpp"
#include "startup_harness.hpp"
#include "support/endpoints.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
// Declared here by hand; the record test passes this text to EndpointTable::load as the base that
// an overrides file then changes.
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

// Blanks around a value are cut before it is judged: "  pk.eyJ1 " is kept as "pk.eyJ1", while " "
// shrinks to nothing and reads as absent, not as an empty text.
TEST(FrontEndConfig, ReadsTheMapMembersTrimmedAndTreatsBlankAsAbsent) {
    auto settings = parse_front_end_config(
        R"({"map-access-token": "  pk.eyJ1 ", "map-style-url": "http://127.0.0.1:4000/style.json",
            "map-compliance-geojson-url": " "})");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->access_token, "pk.eyJ1");
    // The refusal has a flag of its own, because an absent token and a refused one both leave
    // access_token empty.
    EXPECT_FALSE(settings->access_token_refused);
    EXPECT_EQ(settings->style_url, "http://127.0.0.1:4000/style.json");
    EXPECT_EQ(settings->compliance_geojson_url, std::nullopt);

    // Each member is optional, so an empty object is a good configuration and not an error.
    auto empty = parse_front_end_config("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->access_token, std::nullopt);
    EXPECT_EQ(empty->style_url, std::nullopt);
}

// Only the "pk." prefix passes. The samples cover two other prefixes and a token with none. The
// parse itself still succeeds, so a refused token does not cost the user the other members of the
// file.
TEST(FrontEndConfig, ATokenThatIsNotPublicIsRefusedAndNeverKept) {
    for (const char* token : {"sk.eyJ1secret", "tk.eyJ1temporary", "eyJ1bare"}) {
        // Building the text with dump() keeps the quoting right, so a failure here can only come
        // from the token rule.
        auto settings = parse_front_end_config(nlohmann::json{{"map-access-token", token}}.dump());
        ASSERT_TRUE(settings) << token;
        EXPECT_TRUE(settings->access_token_refused) << token;
        // The refused text must not survive in the settings, since the pages' record is written
        // from them.
        EXPECT_EQ(settings->access_token, std::nullopt) << token;
    }
}

TEST(FrontEndConfig, EachBrokenRuleNamesTheMember) {
    // One byte over the limit. The expected message below spells out 4096, so changing the
    // constant means changing that text as well.
    const std::string long_text(kFrontEndConfigMaxText + 1, 'a');
    // The brackets balance, so this is well-formed JSON. Without a limit on nesting it would fall
    // through to "not a JSON object" like the "[]" case; the error expected further down shows
    // that the depth is refused first.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string text;
        std::string error;
    };
    // Each case breaks one rule, and the whole message is compared because it has to name the
    // member at fault. "//elsewhere.test/..." starts with a slash but names another host, so it
    // does not count as a path. The javascript case needs the R"x( delimiter, as its text contains
    // )" and would end a plain raw string early.
    const std::vector<Case> cases = {
        {R"({"map-access-token": 5})", "member \"map-access-token\" must be a text"},
        {R"({"map-style-url": ["a"]})", "member \"map-style-url\" must be a text"},
        {R"({"mapAccessToken": "pk.a"})", "unknown member \"mapAccessToken\""},
        {R"({"page-maker-service": "http://127.0.0.1:1"})", "unknown member \"page-maker-service\""},
        {R"({"map-access-token": "pk.a b"})",
         "member \"map-access-token\" holds blanks or characters outside printable ASCII"},
        {R"x({"map-style-url": "javascript:alert(1)"})x",
         "member \"map-style-url\" must be an https://, http:// or mapbox:// address, or a path"},
        {R"({"map-compliance-geojson-url": "//elsewhere.test/a.geojson"})",
         "member \"map-compliance-geojson-url\" must be an https://, http:// or mapbox:// address, or a path"},
        {R"({"map-style-url": ")" + long_text + "\"}", "member \"map-style-url\" is longer than 4096 bytes"},
        {"[]", "not a JSON object"},
    };
    for (const auto& c : cases) {
        auto settings = parse_front_end_config(c.text);
        // The text is cut to 80 characters so that a failure of the over-long case does not flood
        // the output.
        ASSERT_FALSE(settings) << c.text.substr(0, 80);
        EXPECT_EQ(settings.error(), c.error);
    }
    // A repeated member, too deep a nesting and a text cut off in mid-value all count as invalid
    // JSON. The JSON library's plain parse accepts a repeated name, so that refusal needs a check
    // of its own. Only the start of the message is compared, leaving the detail after it free to
    // change.
    for (const std::string& text : {std::string(R"({"map-style-url": "a", "map-style-url": "b"})"), deep,
                                   std::string("{\"map-access-token\": \"pk.")}) {
        auto settings = parse_front_end_config(text);
        ASSERT_FALSE(settings) << text.substr(0, 80);
        EXPECT_TRUE(settings.error().starts_with("not valid JSON: ")) << settings.error();
    }
}

// Reading answers with settings and an optional problem side by side, so the caller has usable
// settings in each of these cases, whether the file is missing, too large or holds a refused
// token.
TEST(FrontEndConfig, TheFileIsBoundedAndAMissingOneIsNoProblem) {
    test::TempDir folder;
    const fs::path file = folder.path() / "frontend.json";
    auto missing = read_front_end_config(file);
    EXPECT_EQ(missing.problem, std::nullopt);
    EXPECT_EQ(missing.settings.access_token, std::nullopt);

    // Exactly at the bound the file is read; one byte more and it is refused.
    std::string padded = R"({"map-access-token": "pk.a"})";
    // Blanks after the closing brace are legal JSON, so the padding changes the size and nothing
    // else: 28 bytes of text plus 131044 blanks make 131072.
    padded += std::string(kFrontEndConfigMaxBytes - padded.size(), ' ');
    test::write_file(file, padded);
    auto at_bound = read_front_end_config(file);
    EXPECT_EQ(at_bound.problem, std::nullopt);
    EXPECT_EQ(at_bound.settings.access_token, "pk.a");

    // The content is still good and only the size is wrong, so the missing token below shows that
    // the whole file is dropped and not cut at the bound.
    test::write_file(file, padded + " ");
    auto over = read_front_end_config(file);
    EXPECT_EQ(over.problem, "front-end configuration " + file.string() +
                                " ignored: larger than 131072 bytes; the built-in defaults apply");
    EXPECT_EQ(over.settings.access_token, std::nullopt);

    // A refused token is milder than a bad file: the message does not say "ignored", and only the
    // token is lost.
    test::write_file(file, R"({"map-access-token": "sk.secret-value"})");
    auto secret = read_front_end_config(file);
    EXPECT_TRUE(secret.settings.access_token_refused);
    ASSERT_TRUE(secret.problem);
    EXPECT_EQ(*secret.problem, "front-end configuration " + file.string() +
                                   ": member \"map-access-token\" is not a public map token (only a public token "
                                   "may be used); the map stays off");
    // The message ends up on stderr, so it must name the member without repeating the token.
    EXPECT_EQ(secret.problem->find("secret-value"), std::string::npos);
}

// The record is compared as exact text: the map members first, then the page services in a fixed
// order. A service added, renamed, moved or given a new address in the table has to be changed
// here too.
TEST(FrontEndConfig, TheRecordCarriesTheMapMembersThenEveryPageServiceFromTheTable) {
    test::TempDir folder;
    const fs::path overrides = folder.path() / "endpoints.json";
    // One override is the first page service and the other sits further down. Both must show up in
    // their usual places, and "wolfx-socket" must keep its own address although "wolfx-api" is
    // replaced.
    test::write_file(overrides, R"({"page-maker-service": "http://127.0.0.1:8787", "wolfx-api": "http://127.0.0.1:9"})");
    auto endpoints = EndpointTable::load(embedded::endpoints_json(), overrides.c_str());
    ASSERT_TRUE(endpoints) << endpoints.error();

    // The compliance address is left unset on purpose: the record must write it as null and not
    // leave the member out.
    FrontEndMapSettings settings;
    settings.access_token = "pk.a";
    settings.style_url = "mapbox://styles/mapbox/dark-v11";
    const std::string record = front_end_record(*endpoints, settings);
    EXPECT_EQ(record,
              R"({"map-access-token":"pk.a","map-access-token-refused":false,)"
              R"("map-style-url":"mapbox://styles/mapbox/dark-v11","map-style-url-refused":false,)"
              R"("map-compliance-geojson-url":null,)"
              R"("page-maker-service":"http://127.0.0.1:8787","page-account-service":"https://account.quorvel.com",)"
              R"("page-quote-service":"https://v1.hitokoto.cn","page-mapbox-api":"https://api.mapbox.com",)"
              R"("page-radar-api":"https://api.rainviewer.com","page-radar-tiles":"https://tilecache.rainviewer.com",)"
              R"("page-emsc-service":"https://www.seismicportal.eu","page-hko-service":"https://data.weather.gov.hk",)"
              R"("wolfx-api":"http://127.0.0.1:9","wolfx-socket":"wss://ws-api.wolfx.jp",)"
              R"("jma-www":"https://www.jma.go.jp","jma-data":"https://www.data.jma.go.jp",)"
              R"("usgs-vs30":"https://earthquake.usgs.gov","jshis":"https://www.j-shis.bosai.go.jp",)"
              R"("eew-history-japan":"https://eew-history.dmdata.jp","dmdata-manager":"https://manager.dmdata.jp",)"
              R"("nied-lmoni":"https://www.lmoni.bosai.go.jp/img_svr","nied-kmoni":"http://www.kmoni.bosai.go.jp",)"
              R"("strong-motion-cdn":"https://weather-kyoshin.east.edge.storage-yahoo.jp",)"
              R"("palert":"https://palert.earth.sinica.edu.tw/graphql/","cea-datashare":"https://data.earthquake.cn",)"
              R"("open-meteo-forecast":"https://api.open-meteo.com",)"
              R"("open-meteo-geocoding":"https://geocoding-api.open-meteo.com",)"
              R"("page-cwa-mirror-1":"https://api-1.exptech.dev","page-cwa-mirror-2":"https://api-2.exptech.dev",)"
              R"("catalogue-bcsf":"https://api.franceseisme.fr","catalogue-bgs":"https://quakes.bgs.ac.uk",)"
              R"("catalogue-bmkg":"https://data.bmkg.go.id","catalogue-cea":"https://www-dase.cea.fr",)"
              R"("catalogue-dost":"https://earthquake.phivolcs.dost.gov.ph","catalogue-geonet":"https://api.geonet.org.nz",)"
              R"("catalogue-gfz":"https://geofon.gfz.de","catalogue-icl":"https://mobile-new.chinaeew.cn",)"
              R"("catalogue-ingv":"https://webservices.ingv.it","catalogue-kma":"https://www.weather.go.kr",)"
              R"("catalogue-kndc":"https://www.kndc.kz","catalogue-krdae":"http://www.koeri.boun.edu.tr",)"
              R"("catalogue-ncs":"https://riseq.seismo.gov.in","catalogue-scea":"https://api.wolfx.jp",)"
              R"("catalogue-ssn":"http://www.ssn.unam.mx","catalogue-tmd":"https://earthquake.tmd.go.th",)"
              R"("catalogue-usp":"https://www.moho.iag.usp.br","catalogue-ga":"https://earthquakes.ga.gov.au"})");
    // Every key names a single address of the table.
    for (std::string_view key : page_service_keys()) {
        EXPECT_TRUE(endpoints->value(key).is_string()) << key;
    }
}

// The labels are matched against a fixed set, so an unknown or empty label gets no record. A new
// window that needs one has to be added to that set.
TEST(FrontEndConfig, OnlyTheMainSettingsAndDeveloperWindowsGetTheRecord) {
    for (const char* label : {"main", "settings", "developer-settings"}) EXPECT_TRUE(window_gets_front_end_record(label));
    for (const char* label : {"lightweight-eew", "lightweight-preview", "eew-test", "", "other"}) {
        EXPECT_FALSE(window_gets_front_end_record(label)) << label;
    }
    // The script that sets it leaves the parked standby page and the lightweight page without it.
    const std::string script = shell::page_configuration_script(R"({"a":1})");
    EXPECT_NE(script.find("const record = {\"a\":1};"), std::string::npos) << script;
    EXPECT_NE(script.find("/^\\/lightweight-/.test(location.pathname)"), std::string::npos) << script;
    EXPECT_NE(script.find("location.href.startsWith(\"quorvel://localhost/\")"), std::string::npos) << script;
}

TEST(FrontEndConfig, StartUpWritesOneLineForABadFileAndHandsOutTheDefaults) {
    test::TempDir home;
    test::StartupHarness harness(home.path());
    const fs::path file = home.path() / "config/com.quorvel.weather/frontend.json";
    // The token is good and only the style is wrong. Later checks expect both to be null, since
    // one broken member discards the whole file.
    test::write_file(file, R"({"map-access-token": "pk.a", "map-style-url": 7})");
    // A bad file is not a reason to fail: the run ends with 0, and the event-loop step below shows
    // that start-up went all the way.
    EXPECT_EQ(harness.run(), 0);
    EXPECT_EQ(harness.error_lines,
              (std::vector<std::string>{"front-end configuration " + file.string() +
                                        " ignored: member \"map-style-url\" must be a text; the built-in defaults "
                                        "apply"}));
    EXPECT_TRUE(harness.called("step:event-loop"));
    auto record = harness.shell->page_configuration("main");
    ASSERT_TRUE(record);
    auto parsed = nlohmann::json::parse(*record);
    EXPECT_TRUE(parsed["map-access-token"].is_null());
    EXPECT_TRUE(parsed["map-style-url"].is_null());
    // The page services come from the endpoint table and not from this file, so they stay filled
    // in when the file is ignored.
    EXPECT_EQ(parsed["page-maker-service"], endpoints().url("page-maker-service"));
    EXPECT_EQ(harness.shell->page_configuration("lightweight-eew"), std::nullopt);
}

// The counterpart of the bad file: a good one writes no line at all, and its token reaches a
// window other than main.
TEST(FrontEndConfig, StartUpHandsTheFilesTokenToThePages) {
    test::TempDir home;
    test::StartupHarness harness(home.path());
    test::write_file(home.path() / "config/com.quorvel.weather/frontend.json", R"({"map-access-token": "pk.abc"})");
    EXPECT_EQ(harness.run(), 0);
    EXPECT_TRUE(harness.error_lines.empty());
    auto record = harness.shell->page_configuration("settings");
    ASSERT_TRUE(record);
    EXPECT_EQ(nlohmann::json::parse(*record)["map-access-token"], "pk.abc");
}

// style_origin_outside answers with the origin that is not among the connect sources, or with
// nothing when the style may be loaded.
TEST(FrontEndConfig, AStyleOnAHostThePagesMayNotReachIsRefusedAtStartWithOneLine) {
    const std::vector<std::string> sources = {"'self'", "https://api.mapbox.com", "http://127.0.0.1:8123/"};
    const auto outside = [&](std::string style) {
        FrontEndMapSettings settings;
        settings.style_url = std::move(style);
        return style_origin_outside(settings, sources, "https://api.mapbox.com");
    };
    EXPECT_EQ(outside("mapbox://styles/mapbox/dark-v11"), std::nullopt);
    EXPECT_EQ(outside("/fixture/style.json"), std::nullopt);
    // Only the origin counts: the scheme's case, the path, the query and the slash at the end of
    // the source make no difference.
    EXPECT_EQ(outside("HTTP://127.0.0.1:8123/style.json?x=1"), std::nullopt);
    // The port belongs to the origin, so 8124 is outside although 8123 is listed on the same host.
    EXPECT_EQ(outside("http://127.0.0.1:8124/style.json"), "http://127.0.0.1:8124");
    // The host has to match as a whole. A plain prefix test would accept this one, because it
    // begins with a listed address.
    EXPECT_EQ(outside("https://api.mapbox.com.evil.example/style.json"), "https://api.mapbox.com.evil.example");
    // The same kind of style is refused once its service address is an unlisted one, and the
    // answer names that address.
    FrontEndMapSettings elsewhere;
    elsewhere.style_url = "mapbox://styles/x";
    EXPECT_EQ(style_origin_outside(elsewhere, sources, "http://127.0.0.1:9"), "http://127.0.0.1:9");

    test::TempDir home;
    test::StartupHarness harness(home.path());
    const fs::path file = home.path() / "config/com.quorvel.weather/frontend.json";
    test::write_file(file, R"({"map-access-token": "pk.a", "map-style-url": "http://127.0.0.1:9/style.json"})");
    EXPECT_EQ(harness.run(), 0);
    EXPECT_EQ(harness.error_lines,
              (std::vector<std::string>{"front-end configuration " + file.string() +
                                        ": member \"map-style-url\" names http://127.0.0.1:9, which is not among the "
                                        "pages' connect sources (page-connect-sources); the map stays off"}));
    auto record = harness.shell->page_configuration("main");
    ASSERT_TRUE(record);
    auto parsed = nlohmann::json::parse(*record);
    // Here only the style is dropped and its flag set; the token stays, unlike with a file that
    // fails to parse.
    EXPECT_TRUE(parsed["map-style-url"].is_null());
    EXPECT_EQ(parsed["map-style-url-refused"], true);
    EXPECT_EQ(parsed["map-access-token"], "pk.a");
}

}  // namespace
}  // namespace quorvel::app
