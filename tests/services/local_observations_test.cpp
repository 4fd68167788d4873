/*
 * Checks which URLs an ObservationAllowList admits, and the small rules for stamps, paths and
 * queries, without starting a server. A list is built from an EndpointTable, which comes from the
 * embedded JSON with or without an override file. Its check method then returns either the details
 * of an admitted URL or an error text. The catalogue manifest is compared with the same endpoint
 * table, since the two must agree on where each source lives.
 */
#include "services/local_observations.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "support/json_write.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel::services {
namespace {

// Built on the first call and then shared by the tests that use it. The null override path keeps
// the built-in addresses, which the literal URLs in those tests rely on.
const ObservationAllowList& builtin_allow_list() {
    static const ObservationAllowList list = [] {
        auto table = EndpointTable::load(embedded::endpoints_json(), nullptr);
        return ObservationAllowList::from_endpoints(table.value());
    }();
    return list;
}

TEST(CatalogueManifest, ListsEighteenSourcesWithTheirMembersInOrder) {
    const auto& manifest = catalogue_source_manifest();
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest.size(), 18u);
    const std::vector<std::string> order = {"label", "short", "provider", "homepage", "coverage",
                                            "defaultEnabled", "format", "charset", "url"};
    auto table = EndpointTable::load(embedded::endpoints_json(), nullptr).value();
    for (const auto& [id, source] : manifest.items()) {
        // Positions in order may not go down from one member to the next, while absent members are
        // allowed: label (0) then url (8) passes, url then label fails because 0 is below 8. The
        // manifest type therefore has to keep insertion order. A json type that sorts its keys
        // would put charset (7) ahead of coverage (4).
        std::size_t last = 0;
        for (const auto& [member, value] : source.items()) {
            auto at = std::find(order.begin(), order.end(), member);
            ASSERT_NE(at, order.end()) << id << "." << member;
            EXPECT_GE(static_cast<std::size_t>(at - order.begin()), last) << id << "." << member;
            last = static_cast<std::size_t>(at - order.begin());
        }
        // The built-in endpoint of each source is the origin of its list.
        const std::string url = source["url"];
        const std::string origin = table.url("catalogue-" + id);
        ASSERT_FALSE(origin.empty()) << id;
        // Comparing one character more than the origin takes in the slash, so a longer host name
        // that merely begins with the origin does not match.
        EXPECT_EQ(url.substr(0, origin.size() + 1), origin + "/") << id;
        // A URL that parsing leaves unchanged can be compared as plain text with the href of a
        // parsed request. An upper-case host or a written default port would break that.
        EXPECT_EQ(parse_web_url(url)->href(), url) << id << " is written as a parser writes it";
        EXPECT_TRUE(source["homepage"].get<std::string>().ends_with("/")) << id;
    }
    EXPECT_EQ(manifest["krdae"]["charset"], "windows-1254");
    EXPECT_EQ(manifest["icl"]["defaultEnabled"], false);
    EXPECT_EQ(manifest["scea"]["defaultEnabled"], false);
    // The filter is stored percent-encoded: %3D is the equals sign and %27 the quote, so it reads
    // display_flag='Y' once decoded.
    EXPECT_EQ(manifest["ga"]["url"],
              "https://earthquakes.ga.gov.au/geoserver/earthquakes/wfs?service=WFS&version=2.0.0&request=GetFeature"
              "&typeNames=earthquakes:earthquakes_seven_days&outputFormat=application/json&count=200"
              "&sortBy=origin_time+D&CQL_FILTER=display_flag%3D%27Y%27");
}

TEST(ObservationAllowList, JudgesUrlsBeforeAnythingIsSent) {
    struct Case {
        std::string url;
        const char* error;  // null: allowed
    };
    const std::string nied = "https://www.lmoni.bosai.go.jp";
    const std::string cdn = "https://weather-kyoshin.east.edge.storage-yahoo.jp";
    // PAGEID is found among other parameters and compared after percent-decoding, so
    // ground%5Fmotion%5flist passes. Parsing lower-cases scheme and host and drops 443 as the
    // default https port, which is why those spellings are admitted while 8443 is not.
    const std::string cea = "https://data.earthquake.cn/datashare/report.shtml";
    // In these cases the address text answers a URL of the wrong form: a fragment, credentials, an
    // unexpected port, ftp, or http that is not exactly one of the admitted list URLs. The
    // interface text answers a well-formed https URL whose host, path or query fits no rule, as
    // with example.com.
    const char* address = "不支持的历史查询地址";
    const char* interface_refused = "不支持的历史查询接口";
    // Many refused cases differ from an admitted neighbour in one detail. Stamps have 14 digits,
    // so the variants with 13 and 15 fail. An image's day folder must equal the first eight digits
    // of its stamp, so 20240101 with 20240102120000 fails, and the layer name must be the same in
    // folder and file. Even a bare trailing question mark is refused on the JSON path. The last
    // URL is 4108 characters long and gets the length error.
    const Case cases[] = {
        {"http://www.koeri.boun.edu.tr/scripts/lst4.asp", nullptr},
        {"http://www.koeri.boun.edu.tr/scripts/lst4.asp?x=1", address},
        {"http://www.ssn.unam.mx/sismicidad/ultimos-utc/", nullptr},
        {"http://www.ssn.unam.mx/sismicidad/ultimos-utc", address},
        {"https://api.geonet.org.nz/quake?MMI=1", nullptr},
        {"https://api.geonet.org.nz/quake?MMI=1&x", interface_refused},
        {"https://api.geonet.org.nz/quake?MMI=1/", interface_refused},
        {cea + "?PAGEID=ground_motion_list", nullptr},
        {cea + "?a=1&PAGEID=ground%5Fmotion%5flist&b", nullptr},
        {cea, interface_refused},
        {cea + "?PAGEID=other", interface_refused},
        {cea + "?PAGEID=ground_motion_list#top", address},
        {"https://user@data.earthquake.cn/datashare/report.shtml?PAGEID=ground_motion_list", address},
        {"https://:pw@data.earthquake.cn/datashare/report.shtml?PAGEID=ground_motion_list", address},
        {"https://data.earthquake.cn:8443/datashare/report.shtml?PAGEID=ground_motion_list", address},
        {"https://data.earthquake.cn:443/datashare/report.shtml?PAGEID=ground_motion_list", nullptr},
        {"HTTPS://DATA.EARTHQUAKE.CN/datashare/report.shtml?PAGEID=ground_motion_list", nullptr},
        {"http://data.earthquake.cn/datashare/report.shtml?PAGEID=ground_motion_list", address},
        {nied + "/img_svr/webservice/hypo/eew/20240101120000.json", nullptr},
        {nied + "/img_svr/webservice/hypo/eew/2024010112000.json", interface_refused},
        {nied + "/img_svr/webservice/hypo/eew/202401011200000.json", interface_refused},
        {nied + "/img_svr/webservice/hypo/eew/20240101120000.JSON", interface_refused},
        {nied + "/img_svr/webservice/hypo/eew/20240101120000.json?", interface_refused},
        {nied + "/img_svr/data/map_img/RealTimeImg/jma_s/20240101/20240101120000.jma_s.gif", nullptr},
        {nied + "/img_svr/data/map_img/RealTimeImg/acmap_b/20240101/20240101120000.acmap_b.gif", nullptr},
        {nied + "/img_svr/data/map_img/RealTimeImg/jma_s/20240101/20240101120000.jma_b.gif", interface_refused},
        {nied + "/img_svr/data/map_img/RealTimeImg/jma_s/20240101/20240102120000.jma_s.gif", interface_refused},
        {nied + "/img_svr/data/map_img/RealTimeImg/jma_s/20240101/x/20240101120000.jma_s.gif", interface_refused},
        {nied + "/img_svr/data/map_img/RealTimeImg/pga_s/20240101/20240101120000.pga_s.gif", interface_refused},
        {cdn + "/SiteList/sitelist.json", nullptr},
        {cdn + "/SiteList/sitelist.json?v=1", interface_refused},
        {cdn + "/RealTimeData/20240101/20240101120000.json", nullptr},
        {cdn + "/RealTimeData/2024010/2024010112000.json", interface_refused},
        {cdn + "/RealTimeData/20240101/2024010112000a.json", interface_refused},
        {cdn + "/RealTimeData/20240101/20240101120000.json#x", address},
        {"https://example.com/SiteList/sitelist.json", interface_refused},
        {"ftp://www.lmoni.bosai.go.jp/", address},
        {"not a url", "历史查询地址无效"},
        {"https://" + std::string(4100, 'a'), "历史查询参数过长"},
    };
    for (const auto& c : cases) {
        auto checked = builtin_allow_list().check(c.url);
        if (c.error) {
            // This has to stop the test, because the next line reads an error that an admitted URL
            // does not have.
            ASSERT_FALSE(checked) << c.url;
            EXPECT_EQ(checked.error(), c.error) << c.url;
        } else {
            EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error());
        }
    }
}

TEST(ObservationAllowList, GivesManifestListsTheLargerCapAndKnowsTheCdn) {
    auto list = builtin_allow_list().check("https://api.wolfx.jp/sc_eew_list.json");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->manifest_source);
    // Manifest lists may be 4 MiB, four times the 1 MiB allowed for the site list below.
    EXPECT_EQ(list->body_cap, 4'194'304u);
    EXPECT_EQ(list->host, ObservationHost::catalogue);

    auto site_list = builtin_allow_list().check("https://weather-kyoshin.east.edge.storage-yahoo.jp/SiteList/sitelist.json");
    ASSERT_TRUE(site_list);
    EXPECT_FALSE(site_list->manifest_source);
    EXPECT_EQ(site_list->body_cap, 1'048'576u);
    EXPECT_EQ(site_list->host, ObservationHost::strong_motion_cdn);
}

TEST(ObservationAllowList, AdmitsExactlyTheConfiguredPortOfALocalServer) {
    test::TempDir folder;
    const auto overrides = folder.path() / "endpoints.json";
    // The two overrides use different schemes and ports, which shows that each endpoint brings its
    // own scheme and port into the list.
    test::write_file(overrides, R"({"nied-lmoni": "https://127.0.0.1:8443/img_svr",
                                     "catalogue-krdae": "http://127.0.0.1:8080"})");
    auto table = EndpointTable::load(embedded::endpoints_json(), overrides.c_str());
    ASSERT_TRUE(table) << table.error();
    auto list = ObservationAllowList::from_endpoints(table.value());
    const std::string image = "/img_svr/data/map_img/RealTimeImg/jma_s/20240101/20240101120000.jma_s.gif";
    EXPECT_TRUE(list.check("https://127.0.0.1:8443" + image));
    EXPECT_EQ(list.check("https://127.0.0.1:8444" + image).error(), "不支持的历史查询地址");
    EXPECT_EQ(list.check("https://127.0.0.1" + image).error(), "不支持的历史查询接口");
    // An override replaces the built-in origin and does not add to it, so the public host is no
    // longer admitted.
    EXPECT_EQ(list.check("https://www.lmoni.bosai.go.jp" + image).error(), "不支持的历史查询接口");
    EXPECT_TRUE(list.check("http://127.0.0.1:8080/scripts/lst4.asp"));
    // The source has moved to the override's origin with its path kept, so a lookup by its
    // built-in URL finds nothing.
    EXPECT_FALSE(list.find_catalogue_source_by_url("http://www.koeri.boun.edu.tr/scripts/lst4.asp"));
}

TEST(ObservationRules, DatedStampsAndSplits) {
    EXPECT_TRUE(is_dated_stamp_pair("20240101", "20240101235959"));
    // The date is a prefix of the stamp here, but the lengths are 7 and 13 instead of 8 and 14.
    EXPECT_FALSE(is_dated_stamp_pair("2024010", "2024010123595"));
    EXPECT_FALSE(is_dated_stamp_pair("20240101", "20240102235959"));
    // Lengths and prefix are right in this pair, so the letter alone causes the refusal.
    EXPECT_FALSE(is_dated_stamp_pair("2024010a", "2024010a235959"));
    EXPECT_TRUE(is_realtime_image_stamp("20240101235959", "20240101"));
    EXPECT_FALSE(is_realtime_image_stamp("2024010123595", "20240101"));
    EXPECT_EQ(split_at_first_slash("a/b/c"), std::make_pair(std::string_view("a"), std::string_view("b/c")));
    EXPECT_FALSE(split_at_first_slash("abc"));
    EXPECT_FALSE(has_ground_motion_list_page(std::nullopt));
    // The first PAGEID does not match and the second does, so a repeated parameter is searched
    // beyond its first value. The name is case-sensitive, as the next line shows.
    EXPECT_TRUE(has_ground_motion_list_page(std::string("PAGEID=ground+motion+list&PAGEID=ground_motion_list")));
    EXPECT_FALSE(has_ground_motion_list_page(std::string("pageid=ground_motion_list")));
}

}  // namespace
}  // namespace quorvel::services
