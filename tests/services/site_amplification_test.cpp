// Site amplification queries: grid snapping, the envelope text, plain numbers and
// form encoding, and the coverage boxes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "services/global_site.hpp"
#include "services/japan_site.hpp"
#include "services/site_query.hpp"

namespace quorvel::services {
namespace {

TEST(PlainNumbers, ShortestDigitsWithoutExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {140.0, "140"},          {35.25, "35.25"},         {-0.00001, "-0.00001"},
        {0.00001, "0.00001"},    {0.0, "0"},               {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},  {-180.0, "-180"},         {139.7 - 0.00001, "139.69998999999999"},
        {35.6 + 0.00001, "35.600010000000005"},            {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_number_text(c.value), c.text) << c.text;
}

TEST(FormEncoding, LeavesOnlyTheUnreservedSetBare) {
    EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_urlencode("a b~!'()"), "a+b%7E%21%27%28%29");
    EXPECT_EQ(form_urlencode("{\"x\":1,}"), "%7B%22x%22%3A1%2C%7D");
    EXPECT_EQ(form_urlencode("名"), "%E5%90%8D");
    EXPECT_EQ(form_query({{"a b", "c&d"}, {"e", ""}}), "a+b=c%26d&e=");
}

TEST(GridSnapping, NearestNodeWithHalvesAwayFromZero) {
    EXPECT_EQ(snap_to_grid(139.7041), 16764.0 / 120.0);
    EXPECT_EQ(snap_to_grid(0.004), 0.0);
    EXPECT_EQ(snap_to_grid(0.0125), 2.0 / 120.0);
    EXPECT_EQ(snap_to_grid(-0.0125), -2.0 / 120.0);
    EXPECT_EQ(envelope_geometry(0.004, 0.0),
              R"({"xmax":0.00001,"xmin":-0.00001,"ymax":0.00001,"ymin":-0.00001})");
}

TEST(GlobalSiteQuery, TheEnvelopeQueryAsSent) {
    EXPECT_EQ(global_site_query(139.7041, 35.6),
              "f=json&geometry=%7B%22xmax%22%3A139.70001%2C%22xmin%22%3A139.69998999999999%2C%22ymax%22%3A35."
              "600010000000005%2C%22ymin%22%3A35.59999%7D&geometryType=esriGeometryEnvelope&inSR=4326&spatialRel="
              "esriSpatialRelIntersects&outFields=mosaic%2Cslope&returnGeometry=true&outSR=4326");
}

TEST(JapanSiteQuery, PositionInPlainDecimals) {
    EXPECT_EQ(japan_site_query(140, 35.25), "position=140%2C35.25&epsg=4326&attr=ARV");
    EXPECT_EQ(japan_site_query(139.70001, 35.0), "position=139.70001%2C35&epsg=4326&attr=ARV");
}

TEST(Coverage, BoxesAreInclusiveAndRefuseNonFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double longitude;
        double latitude;
        bool inside;
    };
    const Case global[] = {{180, 84, true},    {-180, -56, true},  {0, 84.0001, false}, {0, -56.5, false},
                           {-180.01, 0, false}, {nan, 0, false},    {0, inf, false},     {-inf, 0, false}};
    for (const auto& c : global) {
        EXPECT_EQ(kGlobalSiteCoverage.contains(c.longitude, c.latitude), c.inside) << c.longitude << "," << c.latitude;
        // Outside, the command answers before any client exists.
        if (!c.inside) {
            EXPECT_EQ(fetch_global_site(c.longitude, c.latitude).error(), "Outside USGS Vs30 coverage");
        }
    }
    const Case japan[] = {{122, 20, true},          {154, 47, true},       {121.9999, 35, false},
                          {140, 47.0001, false},    {nan, 35, false},      {140, -inf, false}};
    for (const auto& c : japan) {
        EXPECT_EQ(kJapanSiteCoverage.contains(c.longitude, c.latitude), c.inside) << c.longitude << "," << c.latitude;
        if (!c.inside) {
            EXPECT_EQ(fetch_japan_site_amplification(c.longitude, c.latitude).error(), "Outside J-SHIS coverage");
        }
    }
}

}  // namespace
}  // namespace quorvel::services
