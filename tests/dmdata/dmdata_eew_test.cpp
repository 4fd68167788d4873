// The JMA XML early-warning reader: acceptance, derivations and the helpers.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "dmdata/dmdata_eew.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using test::EewTelegram;
using test::eew_report;
using test::eew_telegram_xml;

constexpr std::int64_t kReceivedAt = 1'797'233'405'250;  // 2026-12-14T07:30:05.250Z

// Builds a telegram of the given type and reads it with the fixed time of receipt, so that the
// times in the record can be compared as text.
std::optional<json> read(const std::string& type, const EewTelegram& telegram) {
    return parse_dmdata_eew_telegram(eew_report(type, eew_telegram_xml(telegram)), kReceivedAt);
}

// Two areas are added to the default telegram, one with a warning and one with only a forecast, to
// show that the record names just the first.
TEST(DmdataEewReader, Vxse45GivesTheWholeRecord) {
    EewTelegram telegram;
    telegram.areas = R"(<Pref><Name>東京都</Name><Code>13</Code>
<Area><Name>東京都２３区</Name><Code>350</Code><Category><Kind><Name>緊急地震速報（警報）</Name><Code>10</Code></Kind></Category></Area>
<Area><Name>東京都多摩東部</Name><Code>351</Code><Category><Kind><Name>緊急地震速報（予報）</Name><Code>00</Code></Kind></Category></Area>
</Pref>)";
    auto record = read("VXSE45", telegram);
    ASSERT_TRUE(record);
    // The whole record is compared as text, so a new, renamed or missing member fails. The receipt
    // comes 250 ms after the issue time, which is given in Japan's offset: 16:30:05+09:00 is
    // 07:30:05 in UTC.
    EXPECT_EQ(record->dump(),
              R"({"calculationMethod":"normal","depthCondition":"very-shallow","depthKm":10.0,"epicenter":"東京湾",)"
              R"("intensityScale":"jma","isFinal":false,"isTest":false,"issuedAt":"2026-12-14T16:30:05+09:00",)"
              R"("latitude":35.7,"longitude":139.8,"magnitude":5.5,"maximumIntensity":"5-","messageType":"new",)"
              R"("officialWarningAreas":["東京都２３区"],"officialWarningRegions":[],)"
              R"("originAt":"2026-12-14T16:29:55+09:00","processedAt":"2026-12-14T07:30:05.250+00:00",)"
              R"("rawSourceLabel":"日本气象厅","receivedAt":"2026-12-14T07:30:05.250+00:00","revision":1,)"
              R"("severity":"severe","source":{"attributionRequired":true,"homepageUrl":"https://dmdata.jp/",)"
              R"("id":"dmdata-eew","kind":"official","name":"JMA · dmdata"},"sourceEventId":"20261214162955"})");
}

// Starts from a telegram that reads well and spoils one thing per case, so each refusal has a
// single cause.
TEST(DmdataEewReader, RejectsWhatIsNotAUsableWarning) {
    const EewTelegram good;
    struct Case {
        std::string name;
        json report;
    };
    // Applies one change to a copy of the good telegram, which leaves the original as it was for
    // the next case.
    auto with = [&](auto change) {
        EewTelegram telegram = good;
        change(telegram);
        return eew_report("VXSE44", eew_telegram_xml(telegram));
    };
    json test_head = eew_report("VXSE44", eew_telegram_xml(good));
    // Only the report's head marks this one as a test. The telegram inside it is unchanged.
    test_head["head"]["test"] = true;
    json not_xml = eew_report("VXSE44", eew_telegram_xml(good));
    not_xml["format"] = "json";
    // The elements are never closed, so the XML parser itself refuses the body.
    json broken = eew_report("VXSE44", "<Report><Control>");
    // Serials have to be at least 1. The large one is 2 to the power of 64, one more than an
    // unsigned 64-bit number can hold, so it must be refused and not wrap round to 0.
    const std::vector<Case> cases = {
        {"VXSE42", eew_report("VXSE42", eew_telegram_xml(good))},
        {"other type", eew_report("VXSE53", eew_telegram_xml(good))},
        {"head test", test_head},
        {"format", not_xml},
        {"not XML", broken},
        {"training", with([](EewTelegram& t) { t.status = "訓練"; })},
        {"serial 0", with([](EewTelegram& t) { t.serial = "0"; })},
        {"serial -1", with([](EewTelegram& t) { t.serial = "-1"; })},
        {"serial too large", with([](EewTelegram& t) { t.serial = "18446744073709551616"; })},
        {"no event id", with([](EewTelegram& t) { t.event_id = ""; })},
        {"report time", with([](EewTelegram& t) { t.report_date_time = "2026/12/14 16:30:05"; })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_dmdata_eew_telegram(c.report, kReceivedAt)) << c.name;
    }
    json vxse42 = eew_report("VXSE42", eew_telegram_xml(good));
    EXPECT_FALSE(parse_dmdata_eew_telegram(vxse42, kReceivedAt));
}

TEST(DmdataEewReader, Derivations) {
    // One change to the default telegram, and the value that a single member of the record must
    // then have.
    struct Case {
        std::string name;
        std::function<void(EewTelegram&)> change;
        std::string member;
        json expected;  // a discarded value: the member is left out
    };
    // Tells a member that is left out from one that is present and null, which the record uses for
    // different things.
    const json absent = json(json::value_t::discarded);
    // A part that cannot be used becomes null without taking the others with it. In
    // +91.0+139.8-10000/ the latitude is over 90 and is dropped, while the longitude stays 139.8
    // and the height of -10000 metres gives a depth of 10.0 km. A positive height or a fourth
    // signed number leaves no depth. Magnitude 10 is still accepted and 10.1 is not. In the
    // long-period pair each end is judged alone, so 5 and 2 give null and 2.
    const std::vector<Case> cases = {
        {"serial +3", [](EewTelegram& t) { t.serial = "+3"; }, "revision", 3},
        {"update", [](EewTelegram& t) { t.serial = "+3"; }, "messageType", "update"},
        {"cancel at serial 1", [](EewTelegram& t) { t.info_type = "取消"; }, "messageType", "cancel"},
        {"no depth", [](EewTelegram& t) { t.coordinate = "+35.7+139.8/"; }, "depthKm", nullptr},
        {"empty coordinate", [](EewTelegram& t) { t.coordinate = ""; }, "latitude", nullptr},
        {"latitude over 90", [](EewTelegram& t) { t.coordinate = "+91.0+139.8-10000/"; }, "latitude", nullptr},
        {"longitude kept", [](EewTelegram& t) { t.coordinate = "+91.0+139.8-10000/"; }, "longitude", 139.8},
        {"depth kept", [](EewTelegram& t) { t.coordinate = "+91.0+139.8-10000/"; }, "depthKm", 10.0},
        {"height above ground", [](EewTelegram& t) { t.coordinate = "+35.7+139.8+1000/"; }, "depthKm", nullptr},
        {"fourth sign", [](EewTelegram& t) { t.coordinate = "+35.7+139.8-10000-5/"; }, "depthKm", nullptr},
        {"magnitude NaN", [](EewTelegram& t) { t.magnitude = "NaN"; }, "magnitude", nullptr},
        {"magnitude 10.1", [](EewTelegram& t) { t.magnitude = "10.1"; }, "magnitude", nullptr},
        {"magnitude 10", [](EewTelegram& t) { t.magnitude = "10"; }, "magnitude", 10.0},
        {"from 5- to over", [](EewTelegram& t) { t.forecast_from = "5-"; }, "maximumIntensity", "5-"},
        {"from 6弱 alone", [](EewTelegram& t) { t.forecast_from = "6弱"; t.forecast_to = ""; },
         "maximumIntensity", "6-"},
        {"to 6強", [](EewTelegram& t) { t.forecast_to = "6強"; }, "maximumIntensity", "6+"},
        {"震度5", [](EewTelegram& t) { t.forecast_from = "震度5"; }, "maximumIntensity", nullptr},
        {"trimmed ideographic space", [](EewTelegram& t) { t.forecast_from = "\u30007\u3000"; },
         "maximumIntensity", "7"},
        {"plum", [](EewTelegram& t) { t.condition = "仮定震源要素"; }, "calculationMethod", "plum"},
        {"not very shallow", [](EewTelegram& t) { t.coordinate_description = "深さ１０ｋｍ"; }, "depthCondition",
         absent},
        {"long period over", [](EewTelegram& t) { t.long_period = "<From>3</From><To>over</To>"; },
         "jmaLongPeriodIntensity", json{{"from", 3}, {"to", "over"}}},
        {"long period 5 and 2", [](EewTelegram& t) { t.long_period = "<From>5</From><To>2</To>"; },
         "jmaLongPeriodIntensity", json{{"from", nullptr}, {"to", 2}}},
        {"long period empty", [](EewTelegram& t) { t.long_period = "<From></From><To></To>"; },
         "jmaLongPeriodIntensity", absent},
        {"final title", [](EewTelegram& t) { t.title = "緊急地震速報（地震動予報）最終報"; }, "isFinal", true},
        {"final advisory", [](EewTelegram& t) { t.next_advisory = "この情報をもって、緊急地震速報：最終報とします。"; },
         "isFinal", true},
        {"no earthquake", [](EewTelegram& t) { t.earthquake = false; }, "epicenter", nullptr},
        {"no forecast", [](EewTelegram& t) { t.forecast = false; }, "officialWarningAreas", json::array()},
    };
    for (const auto& c : cases) {
        // A fresh telegram for each row, so that changes do not add up.
        EewTelegram telegram;
        c.change(telegram);
        auto record = read("VXSE44", telegram);
        ASSERT_TRUE(record) << c.name;
        if (c.expected.is_discarded()) {
            // Asked with contains, because the index operator would add the missing member as null
            // and the difference would be lost.
            EXPECT_FALSE(record->contains(c.member)) << c.name;
        } else {
            EXPECT_EQ((*record)[c.member], c.expected) << c.name << ": " << (*record)[c.member];
        }
    }
}

// The telegram type decides how the area list is read, so the same areas are read under two types.
// The headline is then added as another source of warned areas.
TEST(DmdataEewReader, SeverityAndWarningAreas) {
    const std::string forecast_areas =
        R"(<Pref><Area><Name>千葉県北西部</Name><Category><Kind><Name>緊急地震速報（予報）</Name></Kind></Category></Area>
<Area><Name>東京都２３区</Name><Category><Kind><Name>緊急地震速報（警報）</Name></Kind></Category></Area>
<Area><Name></Name></Area></Pref>)";
    EewTelegram telegram;
    telegram.areas = forecast_areas;

    auto vxse43 = read("VXSE43", telegram);
    ASSERT_TRUE(vxse43);
    EXPECT_EQ((*vxse43)["severity"], "severe");
    // For this type both named areas count, including the one whose kind is only a forecast. The
    // area with an empty name is dropped.
    EXPECT_EQ((*vxse43)["officialWarningAreas"], json({"千葉県北西部", "東京都２３区"}));

    auto vxse45 = read("VXSE45", telegram);
    // For this type an area needs the warning kind, so only the second one remains.
    EXPECT_EQ((*vxse45)["officialWarningAreas"], json({"東京都２３区"}));

    // Without areas, and with no headline that warns, the severity falls to moderate.
    telegram.areas.clear();
    auto moderate = read("VXSE45", telegram);
    EXPECT_EQ((*moderate)["severity"], "moderate");

    // The type of each Information block decides whether its names are areas or regions. In the
    // first block the item with code 31 counts and the one with code 41 does not, so its area must
    // be missing from the result.
    telegram.headline = R"(<Text>強い揺れに警戒してください。</Text>
<Information type="緊急地震速報（細分区域）"><Item><Kind><Name>震度５弱以上</Name><Code>31</Code></Kind>
<Areas codeType="緊急地震速報／府県予報区"><Area><Name>東京都２３区</Name><Code>350</Code></Area><Area><Name>神奈川県東部</Name><Code>360</Code></Area></Areas></Item>
<Item><Kind><Name>震度４</Name><Code>41</Code></Kind><Areas><Area><Name>静岡県東部</Name></Area></Areas></Item></Information>
<Information type="緊急地震速報（地方予報区）"><Item><Kind><Name>震度５弱以上</Name><Code>31</Code></Kind>
<Areas><Area><Name>関東</Name></Area></Areas></Item></Information>)";
    telegram.areas = forecast_areas;
    auto headline = read("VXSE45", telegram);
    EXPECT_EQ((*headline)["severity"], "severe");
    // The first area is warned in the headline and in the forecast areas but is listed once.
    EXPECT_EQ((*headline)["officialWarningAreas"], json({"東京都２３区", "神奈川県東部"}));
    EXPECT_EQ((*headline)["officialWarningRegions"], json({"関東"}));
}

// Repeats an element inside itself and puts the given text in the innermost one: nested("a", 2,
// "x") gives <a><a>x</a></a>.
std::string nested(const std::string& name, std::size_t levels, const std::string& inside = "") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<" + name + ">";
    text += inside;
    for (std::size_t i = 0; i < levels; ++i) text += "</" + name + ">";
    return text;
}

// A walk that calls itself once per level could use up the stack on such a body and end the whole
// process, so the reader has to turn it down and return no record.
TEST(DmdataEewReader, DeeplyNestedBodiesGiveNoRecordAndKeepTheProcessUp) {
    // 40,000 levels (about 280 KB) under the headline, where the area walks go.
    EewTelegram deep;
    deep.headline = nested("Information", 40'000);
    EXPECT_FALSE(read("VXSE45", deep));
    // The code that marks a warning sits in the innermost element, below all the levels. The text
    // is well-formed, so nothing but its depth speaks against it.
    deep.headline = nested("Kind", 40'000, "<Code>31</Code>");
    EXPECT_FALSE(read("VXSE43", deep));

    // A telegram with a little nesting still reads, its areas found at any level.
    EewTelegram shallow;
    // A hundred levels are within what the reader accepts, and the one area lies in the innermost
    // of them.
    shallow.headline = R"(<Information type="緊急地震速報（細分区域）"><Item><Kind><Code>31</Code></Kind>)" +
                       nested("Areas", 100, "<Area><Name>東京都２３区</Name></Area>") + "</Item></Information>";
    auto record = read("VXSE45", shallow);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["officialWarningAreas"], json({"東京都２３区"}));
}

// Checks the helpers on a small document of their own, without the telegram reader around them.
TEST(DmdataEewReader, PathsUseLocalNamesAndTheFirstMatch) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(
        R"(<r xmlns:a="urn:a"><a:Hypo><Name> first </Name></a:Hypo><Hypo><Name>second</Name></Hypo><Empty/>)"
        R"(<Mixed><b/>text</Mixed></r>)"));
    const auto root = document.document_element();
    // The prefix in a:Hypo is ignored, so it matches Hypo and comes before the plain one. The
    // blanks around the text are trimmed.
    EXPECT_EQ(xml_path_text(root, "Hypo/Name"), "first");
    // A path that leads nowhere gives an empty text and not an error.
    EXPECT_EQ(xml_path_text(root, "Missing/Name"), "");
    // The element begins with a child element, and the text behind that child is not taken.
    EXPECT_EQ(xml_path_text(root, "Mixed"), "");
    // Here an element without text gives no value at all.
    EXPECT_FALSE(xml_name_text(xml_find_path(root, "Empty")));
    // The positions cut the coordinate into its numbers: 0 to 5 is +35.7, 5 to 11 is +139.8, and
    // the height starts at 11.
    EXPECT_EQ(sign_positions("+35.7+139.8-10000/"), (std::vector<std::size_t>{0, 5, 11}));
    // Ordinary trimming knows only ASCII blanks. Here the ideographic space in front and the
    // no-break space behind have to go too.
    EXPECT_EQ(trim_unicode_space("\u3000 5弱\u00A0\n"), "5弱");
}

}  // namespace
}  // namespace quorvel::dmdata
