/*
 * Checks how Wolfx messages from two agencies turn into EEW records, and which of them the store
 * takes. Tests start from a complete JMA or CENC message, change a field or two and compare the
 * outcome. build_wolfx_eew_record depends on the message and the current time alone, while
 * parse_wolfx_eew also consults the store: what DMDATA covers, which events are in handover and
 * what was seen before. In those store tests the order of calls matters, since an event taken
 * before DMDATA comes up is treated differently from one that arrives later. The last test covers
 * reading the message text itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/wolfx_eew.hpp"
#include "support/json_write.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// 2024-01-01 16:10:30 JST.
constexpr std::int64_t kWolfxNow = 1'704'093'030'000;

// A JMA warning as the Wolfx socket sends it.
json jma_message() {
    // Magunitude is spelled this way on purpose: the reader looks at Magnitude first and falls
    // back to this key. The tests rely on Serial 3, on isWarn being true and on there being no ID
    // field, so changing the sample shifts many expected values.
    return json::parse(R"({
        "type": "jma_eew",
        "Title": "緊急地震速報（警報）",
        "CodeType": "Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報",
        "Issue": {"Source": "東京", "Status": "通常"},
        "EventID": "20240101161010",
        "Serial": 3,
        "AnnouncedTime": "2024/01/01 16:10:22",
        "OriginTime": "2024/01/01 16:10:09",
        "Hypocenter": "石川県能登地方",
        "Latitude": 37.5,
        "Longitude": 137.2,
        "Magunitude": 7.4,
        "Depth": 10,
        "MaxIntensity": "6強",
        "Accuracy": {"Epicenter": "IPF 法（5 点以上）", "Depth": "IPF 法（5 点以上）", "Magnitude": "防災科研システム"},
        "MaxIntChange": {"String": "最大予測震度が１．０以上大きくなった", "Reason": "主としてＭが変化したため"},
        "WarnArea": [{"Chiiki": "石川県能登", "Shindo1": "6強", "Shindo2": "5強", "Time": "16:10:20", "Type": "警報", "Arrive": true}],
        "isSea": false,
        "isTraining": false,
        "isAssumption": false,
        "isWarn": true,
        "isFinal": false,
        "isCancel": false,
        "OriginalText": "37 03 00 240101161022 C11 240101161009 ND20240101161010 NCN903 JD////////////// JN003"
    })");
}

// A CENC report as the Wolfx socket sends it.
json cenc_message() {
    // Differs from the JMA sample where the reader has to adapt: EventID is null so ID supplies
    // the id, the coordinates are text, the depth is unknown, and the times are in +08:00. Its
    // report time is the same instant as kWolfxNow.
    return json::parse(R"({
        "type": "cenc_eew",
        "ID": 1704096609,
        "EventID": null,
        "ReportTime": "2024-01-01 15:10:30",
        "ReportNum": 2,
        "OriginTime": "2024-01-01 15:10:09",
        "HypoCenter": "日本本州西岸近海",
        "Latitude": "37.5",
        "Longitude": "137.2",
        "Magnitude": 7.4,
        "Depth": null,
        "MaxIntensity": 10
    })");
}

// The message is taken by value, so the caller's copy stays unchanged and calls can be nested to
// alter several fields.
json with(json message, const std::string& key, json value) {
    message[key] = std::move(value);
    return message;
}

// Removes the key altogether, which the reader may treat differently from a null value; a missing
// OriginTime or Serial is a case of its own.
json without(json message, const std::string& key) {
    message.erase(key);
    return message;
}

// An ignored message becomes the string "ignored", so one table column can hold either an expected
// value or a refusal. Callers test is_object() before they read a member.
json record_of(const json& message) {
    auto record = build_wolfx_eew_record(message, kWolfxNow);
    return record ? *record : json("ignored");
}

TEST(WolfxReader, BuildsTheJmaRecord) {
    // Comparing the text pins the exact set of members and the number format, such as depth 10
    // written as 10.0. Times move from +09:00 to UTC: 16:10:22 becomes 07:10:22. receivedAt and
    // processedAt both come from the time passed in.
    EXPECT_EQ(to_json_text(record_of(jma_message())),
              R"({"calculationMethod":"normal","depthKm":10.0,"epicenter":"石川県能登地方","intensityScale":"jma",)"
              R"("isFinal":false,"isTest":false,"issuedAt":"2024-01-01T07:10:22+00:00","latitude":37.5,)"
              R"("longitude":137.2,"magnitude":7.4,"maximumIntensity":"6+","messageType":"update",)"
              R"("originAt":"2024-01-01T07:10:09+00:00","processedAt":"2024-01-01T07:10:30+00:00",)"
              R"("rawSourceLabel":"日本气象厅","receivedAt":"2024-01-01T07:10:30+00:00","revision":3,)"
              R"("severity":"severe","source":{"attributionRequired":true,)"
              R"("homepageUrl":"https://wolfx.jp/zh/docs/websocket/","id":"wolfx-eew","kind":"wolfx",)"
              R"("name":"Wolfx 地震预警"},"sourceEventId":"20240101161010"})");
}

TEST(WolfxReader, BuildsTheCencRecord) {
    json record = record_of(cenc_message());
    // With source removed, the comparison covers the members that come from the message. The
    // intensity stays the number 10 on the "china" scale, and text coordinates become numbers.
    record.erase("source");
    EXPECT_EQ(to_json_text(record),
              R"({"calculationMethod":"normal","depthKm":null,"epicenter":"日本本州西岸近海","intensityScale":"china",)"
              R"("isFinal":false,"isTest":false,"issuedAt":"2024-01-01T07:10:30+00:00","latitude":37.5,)"
              R"("longitude":137.2,"magnitude":7.4,"maximumIntensity":10,"messageType":"update",)"
              R"("originAt":"2024-01-01T07:10:09+00:00","processedAt":"2024-01-01T07:10:30+00:00",)"
              R"("rawSourceLabel":"中国地震台网","receivedAt":"2024-01-01T07:10:30+00:00","revision":2,)"
              R"("severity":"severe","sourceEventId":"1704096609"})");
}

TEST(WolfxReader, EventIdAndKind) {
    struct Case {
        json message;
        json event_id;  // "ignored" when the message is ignored
    };
    // ID is used when EventID is null or absent, and an integer is turned into text. 256
    // characters are accepted and 257 are not, and an oversized ID refuses the message even when
    // EventID is good. The type must match exactly, including case, and the message must be an
    // object.
    const Case cases[] = {
        {jma_message(), "20240101161010"},
        {with(with(jma_message(), "EventID", nullptr), "ID", 345), "345"},
        {with(without(jma_message(), "EventID"), "ID", -7), "-7"},
        {with(jma_message(), "EventID", ""), "ignored"},
        {with(jma_message(), "EventID", 3.5), "ignored"},
        {with(jma_message(), "EventID", true), "ignored"},
        {with(jma_message(), "EventID", std::string(256, '7')), std::string(256, '7')},
        {with(jma_message(), "EventID", std::string(257, '7')), "ignored"},
        {with(jma_message(), "ID", std::string(257, '7')), "ignored"},
        {with(jma_message(), "ID", json::array({std::string(300, 'x')})), "ignored"},
        {without(jma_message(), "EventID"), "ignored"},
        {with(jma_message(), "type", "JMA_EEW"), "ignored"},
        {with(jma_message(), "type", "sc_eew"), "ignored"},
        {without(jma_message(), "type"), "ignored"},
        {json::array({jma_message()}), "ignored"},
    };
    for (const auto& c : cases) {
        json record = record_of(c.message);
        // For an ignored message the record is itself the string to compare.
        EXPECT_EQ(record.is_object() ? record["sourceEventId"] : record, c.event_id) << c.message.dump();
    }
}

TEST(WolfxReader, RevisionFromSerialOrReportNum) {
    struct Case {
        json serial;  // absent when discarded
        json revision;
    };
    // Leading digits are enough, so "3a" gives 3, and surrounding blanks are dropped, the
    // ideographic space U+3000 included. The largest unsigned 64-bit value still fits; one more is
    // refused instead of wrapping. Zero, negative numbers, fractions such as 2.0 and booleans make
    // the whole message ignored.
    const Case cases[] = {
        {3, 3},
        {"3", 3},
        {"3a", 3},
        {" 12 ", 12},
        {"\u30003\u3000", 3},
        {"18446744073709551615", json(18446744073709551615ull)},
        {"18446744073709551616", "ignored"},
        {"a3", "ignored"},
        {"", "ignored"},
        {0, "ignored"},
        {"0", "ignored"},
        {-1, "ignored"},
        {2.0, "ignored"},
        {false, "ignored"},
    };
    for (const auto& c : cases) {
        json record = record_of(with(jma_message(), "Serial", c.serial));
        EXPECT_EQ(record.is_object() ? record["revision"] : record, c.revision) << c.serial.dump();
    }

    // An absent Serial is not an error, unlike an unreadable one: the revision becomes 1 and the
    // message counts as new.
    json first = record_of(without(jma_message(), "Serial"));
    EXPECT_EQ(first["revision"], 1);
    EXPECT_EQ(first["messageType"], "new");
    // A null Serial lets ReportNum supply the revision.
    EXPECT_EQ(record_of(with(with(jma_message(), "Serial", nullptr), "ReportNum", 4))["revision"], 4);
}

TEST(WolfxReader, TestAndCancelFlagsGiveTheMessageType) {
    json test_status = jma_message();
    // Status is read inside the Issue object; the row that replaces Issue with the plain string
    // "Test" shows that such a string has no effect.
    test_status["Issue"]["Status"] = "Test";
    struct Case {
        json message;
        bool is_test;
        const char* type;
    };
    // Cancel outranks test, and test outranks update, yet isTest stays true on a cancelled test.
    // Flags count when they are JSON true, not the text "true". Japanese and Chinese words for
    // training or test within CodeType also mark a test.
    const Case cases[] = {
        {jma_message(), false, "update"},
        {test_status, true, "test"},
        {with(jma_message(), "isTraining", true), true, "test"},
        {with(jma_message(), "isTraining", "true"), false, "update"},
        {with(jma_message(), "CodeType", "訓練報"), true, "test"},
        {with(jma_message(), "CodeType", "测试消息"), true, "test"},
        {with(jma_message(), "CodeType", "試験"), true, "test"},
        {with(jma_message(), "Issue", "Test"), false, "update"},
        {with(test_status, "isCancel", true), true, "cancel"},
        {with(jma_message(), "isCancel", true), false, "cancel"},
    };
    for (const auto& c : cases) {
        json record = record_of(c.message);
        EXPECT_EQ(record["isTest"], c.is_test) << c.message.dump();
        EXPECT_EQ(record["messageType"], c.type) << c.message.dump();
    }
}

TEST(WolfxReader, MaximumIntensityAndSeverity) {
    // The warning flag is cleared because a warning is severe at whatever intensity, which would
    // hide the thresholds checked below.
    json forecast = with(jma_message(), "isWarn", false);
    struct Case {
        json message;
        json intensity;
        const char* severity;
    };
    // Text such as 6強 is normalised to "6+", while numbers keep their type. The rows step from
    // info at 2.5 to minor at 3, moderate at 4 and severe at "6+". Unknown text is kept and rated
    // info, whereas empty, overlong, boolean or absent values become null and rate as unknown. A
    // warning raises even intensity 1 to severe, whether it shows in isWarn or in the wording of
    // CodeType.
    const Case cases[] = {
        {with(forecast, "MaxIntensity", "6強"), "6+", "severe"},
        {with(forecast, "MaxIntensity", "6强"), "6+", "severe"},
        {with(forecast, "MaxIntensity", "5弱"), "5-", "moderate"},
        {with(forecast, "MaxIntensity", "5+"), "5+", "moderate"},
        {with(forecast, "MaxIntensity", "7"), "7", "severe"},
        {with(forecast, "MaxIntensity", 4), 4, "moderate"},
        {with(forecast, "MaxIntensity", 3), 3, "minor"},
        {with(forecast, "MaxIntensity", 2.5), 2.5, "info"},
        {with(forecast, "MaxIntensity", 2), 2, "info"},
        {with(forecast, "MaxIntensity", "不明"), "不明", "info"},
        {with(forecast, "MaxIntensity", 0), 0, "unknown"},
        {with(forecast, "MaxIntensity", ""), nullptr, "unknown"},
        {with(forecast, "MaxIntensity", true), nullptr, "unknown"},
        {with(forecast, "MaxIntensity", std::string(65, '7')), nullptr, "unknown"},
        {without(forecast, "MaxIntensity"), nullptr, "unknown"},
        {with(with(forecast, "MaxIntensity", 1), "isWarn", true), 1, "severe"},
        {with(with(forecast, "MaxIntensity", 1), "CodeType", "紧急地震速报（警报）"), 1, "severe"},
        {with(with(forecast, "MaxIntensity", 1), "CodeType", "緊急地震速報（警報）"), 1, "severe"},
        {with(cenc_message(), "MaxIntensity", 6.5), 6.5, "severe"},
    };
    for (const auto& c : cases) {
        json record = record_of(c.message);
        EXPECT_EQ(record["maximumIntensity"], c.intensity) << c.message["MaxIntensity"].dump();
        EXPECT_EQ(record["severity"], c.severity) << c.message["MaxIntensity"].dump();
    }
}

TEST(WolfxReader, NumbersDepthAndMethod) {
    struct Case {
        const char* field;
        json given;
        const char* member;
        json expected;
    };
    // Text numbers may carry blanks, a plus sign or an exponent, but units, hexadecimal and
    // non-finite values give null. No range check is made, so a latitude of "1e3" becomes 1000.
    // The words for "very shallow" give depth 0. Hypocenter is preferred to HypoCenter; an object
    // is passed on unchanged, and overlong text becomes null.
    const Case cases[] = {
        {"Latitude", "35.6", "latitude", 35.6},
        {"Latitude", " 35.6 ", "latitude", 35.6},
        {"Latitude", "+1.5", "latitude", 1.5},
        {"Latitude", "1e3", "latitude", 1000.0},
        {"Latitude", "inf", "latitude", nullptr},
        {"Latitude", "nan", "latitude", nullptr},
        {"Latitude", "", "latitude", nullptr},
        {"Latitude", "0x10", "latitude", nullptr},
        {"Latitude", "35.6N", "latitude", nullptr},
        {"Latitude", true, "latitude", nullptr},
        {"Longitude", 137, "longitude", 137.0},
        {"Depth", "ごく浅い", "depthKm", 0},
        {"Depth", "极浅", "depthKm", 0},
        {"Depth", "極淺", "depthKm", 0},
        {"Depth", "20km", "depthKm", nullptr},
        {"Magnitude", 6.1, "magnitude", 6.1},
        {"isAssumption", true, "calculationMethod", "plum"},
        {"isAssumption", "true", "calculationMethod", "normal"},
        {"isFinal", true, "isFinal", true},
        {"isFinal", 1, "isFinal", false},
        {"Hypocenter", nullptr, "epicenter", nullptr},
        {"HypoCenter", "能登半島沖", "epicenter", "石川県能登地方"},
        {"Hypocenter", {{"name", "能登"}, {"code", 390}}, "epicenter", {{"name", "能登"}, {"code", 390}}},
        {"Hypocenter", std::string(1100, 'x'), "epicenter", nullptr},
    };
    for (const auto& c : cases) {
        json record = record_of(with(jma_message(), c.field, c.given));
        EXPECT_EQ(record[c.member], c.expected) << c.field << " " << c.given.dump();
        // depthCondition must be present exactly in the rows that expect depth 0. For "20km" the
        // depth is null, so the member stays absent.
        EXPECT_EQ(record.contains("depthCondition"), std::string_view(c.member) == "depthKm" && c.expected == 0)
            << c.field << " " << c.given.dump();
    }
    // The extra member separates a depth reported in words from a measured depth of zero.
    EXPECT_EQ(record_of(with(jma_message(), "Depth", "ごく浅い"))["depthCondition"], "very-shallow");
    EXPECT_EQ(record_of(with(with(jma_message(), "Hypocenter", nullptr), "HypoCenter", "沖"))["epicenter"], "沖");
    // The fallback spelling accepts text numbers just as the usual one does.
    EXPECT_EQ(record_of(with(with(jma_message(), "Magnitude", nullptr), "Magunitude", "5.5"))["magnitude"], 5.5);
}

TEST(WolfxReader, TimesAreReadInTheAgencysZone) {
    // offset applies when the text names no zone of its own; ms is empty when the value cannot be
    // read.
    struct Case {
        json value;
        const char* offset;
        std::optional<std::int64_t> ms;
    };
    // 03:04:05 at +09:00 is 18:04:05 UTC on the day before, and at +08:00 it is one hour later,
    // 3,600,000 ms more. A written Z or +00:00 overrides the offset, which moves the first value
    // by nine hours. A date without a time, trailing words, empty text and plain numbers are
    // refused.
    const Case cases[] = {
        {"2024/01/02 03:04:05", "+09:00", 1'704'132'245'000},  // 2024-01-01T18:04:05Z
        {"2024/01/02 03:04:05", "+08:00", 1'704'135'845'000},
        {"2024-01-02 03:04:05.25", "+09:00", 1'704'132'245'250},
        {"  2024-01-02T03:04:05  ", "+09:00", 1'704'132'245'000},
        {"2024/01/02 03:04:05Z", "+09:00", 1'704'164'645'000},
        {"2024-01-02 03:04:05+00:00", "+08:00", 1'704'164'645'000},
        {"2024-01-02 03:04:05 ", "+09:00", 1'704'132'245'000},
        {"2024/01/02", "+09:00", std::nullopt},
        {"2024/01/02 03:04:05 extra", "+09:00", std::nullopt},
        {"", "+09:00", std::nullopt},
        {1704132245, "+09:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_wolfx_time(c.value, c.offset), c.ms) << c.value.dump();

    // Text that is present but unreadable falls back to the time passed in, for both members.
    json record = record_of(with(with(jma_message(), "AnnouncedTime", "soon"), "OriginTime", "earlier"));
    EXPECT_EQ(record["issuedAt"], "2024-01-01T07:10:30+00:00");
    EXPECT_EQ(record["originAt"], "2024-01-01T07:10:30+00:00");
    // An empty or non-text origin leaves originAt out altogether, in contrast to the fallback
    // above.
    EXPECT_FALSE(record_of(with(jma_message(), "OriginTime", "")).contains("originAt"));
    EXPECT_FALSE(record_of(with(jma_message(), "OriginTime", 5)).contains("originAt"));
    // ReportTime stands in for a null AnnouncedTime and is still read in the JMA zone, so 16:00
    // becomes 07:00 UTC.
    EXPECT_EQ(record_of(with(with(jma_message(), "AnnouncedTime", nullptr), "ReportTime", "2024/01/01 16:00:00"))
                  ["issuedAt"],
              "2024-01-01T07:00:00+00:00");
}

TEST(WolfxReader, FingerprintNamesTheMessage) {
    json message = jma_message();
    json record = record_of(message);
    // Type and id are written as JSON, so a text id keeps its quotes.
    EXPECT_EQ(wolfx_eew_fingerprint(message, record), R"("jma_eew":"20240101161010":3:"update":false)");
    json cenc = cenc_message();
    // The id comes from the message and not from the record: the number 1704096609 stays unquoted
    // here although sourceEventId is text.
    EXPECT_EQ(wolfx_eew_fingerprint(cenc, record_of(cenc)), R"("cenc_eew":1704096609:2:"update":false)");
}

// The DMDATA rule, with JST times relative to kWolfxNow (16:10:30).
class WolfxDmdataRule : public ::testing::Test {
protected:
    static constexpr std::int64_t kSince = kWolfxNow - 60'000;  // DMDATA came up at 16:09:30

    // Origin and announcement get the same time, so a test that moves one of them knows which made
    // the difference. CodeType is blanked so that the wording cannot turn a forecast into a
    // warning.
    static json jma(const std::string& event_id, int serial, const char* announced, bool warning = false) {
        json message = jma_message();
        message["EventID"] = event_id;
        message["Serial"] = serial;
        message["AnnouncedTime"] = announced;
        message["OriginTime"] = announced;
        message["isWarn"] = warning;
        message["CodeType"] = "";
        return message;
    }
    static std::string key_of(const std::string& event_id) {
        // Serial and time are fixed here although the stored events use others, so the lookup
        // works because the key does not depend on them.
        return map_eew_event_key(record_of(jma(event_id, 1, "2024/01/01 16:10:00")));
    }

    // googletest builds a new fixture for each test, so every test starts with an empty store and
    // no DMDATA state.
    MapEewStore store;
};

TEST_F(WolfxDmdataRule, ForecastCoverageTakesOnlyEventsWolfxAlreadyFollowed) {
    // The first flag turns on forecast coverage and the second warning coverage; the time is when
    // DMDATA came up.
    store.set_dmdata_eew_state(true, false, kSince);

    // Issued before DMDATA came up: taken, and followed from now on.
    EXPECT_TRUE(parse_wolfx_eew(store, jma("early", 1, "2024/01/01 16:09:20"), kWolfxNow));
    // Being in handover is what lets revision 2 through next: it is issued at 16:10:25, well after
    // DMDATA came up at 16:09:30.
    EXPECT_TRUE(store.in_handover(key_of("early")));
    EXPECT_TRUE(parse_wolfx_eew(store, jma("early", 2, "2024/01/01 16:10:25"), kWolfxNow));

    // A new event after DMDATA came up belongs to DMDATA.
    EXPECT_FALSE(parse_wolfx_eew(store, jma("late", 1, "2024/01/01 16:10:25"), kWolfxNow));
    // Its origin before DMDATA came up is enough.
    json origin_before = jma("origin", 1, "2024/01/01 16:10:25");
    // One second before DMDATA came up, while the announcement stays after it.
    origin_before["OriginTime"] = "2024/01/01 16:09:29";
    EXPECT_TRUE(parse_wolfx_eew(store, origin_before, kWolfxNow));

    // Once DMDATA reported the event, Wolfx is silent on it.
    json dmdata_record = record_of(jma("early", 3, "2024/01/01 16:10:28"));
    // Replacing the source is what makes the store count this record as coming from DMDATA.
    dmdata_record["source"] = {{"id", "dmdata-eew"}};
    ASSERT_TRUE(store.ingest_map_eew_record(dmdata_record, "dmdata:early:3", kWolfxNow));
    // Revision 4 is newer than the stored 3 and the event was in handover, yet it is refused
    // because DMDATA has spoken for it.
    EXPECT_FALSE(parse_wolfx_eew(store, jma("early", 4, "2024/01/01 16:10:29"), kWolfxNow));
}

TEST_F(WolfxDmdataRule, LiveEventsHeldWhenDmdataCameUpAreHandedOver) {
    // Must run before set_dmdata_eew_state, so that the event is already held when DMDATA comes
    // up. kSince is passed as the current time, which makes the message 30 seconds old.
    ASSERT_TRUE(parse_wolfx_eew(store, jma("held", 1, "2024/01/01 16:09:00"), kSince));
    store.set_dmdata_eew_state(true, false, kSince);
    EXPECT_TRUE(parse_wolfx_eew(store, jma("held", 2, "2024/01/01 16:10:25"), kWolfxNow));
}

TEST_F(WolfxDmdataRule, IssueTimeMustBeRecentAndReadable) {
    // With the start set a minute ahead, the handover rule lets these events pass, so the issue
    // time alone decides the first five checks. It may be up to 30 s ahead and up to 300 s old,
    // both inclusive.
    store.set_dmdata_eew_state(true, false, kWolfxNow + 60'000);  // everything predates it
    EXPECT_TRUE(parse_wolfx_eew(store, jma("a", 1, "2024/01/01 16:11:00"), kWolfxNow));   // 30 s ahead
    EXPECT_FALSE(parse_wolfx_eew(store, jma("b", 1, "2024/01/01 16:11:01"), kWolfxNow));  // 31 s ahead
    EXPECT_TRUE(parse_wolfx_eew(store, jma("c", 1, "2024/01/01 16:05:30"), kWolfxNow));   // 300 s ago
    EXPECT_FALSE(parse_wolfx_eew(store, jma("d", 1, "2024/01/01 16:05:29"), kWolfxNow));  // 301 s ago
    // The record builder would replace this text with the current time, so the rule has to look at
    // the message's own value and refuse it.
    EXPECT_FALSE(parse_wolfx_eew(store, jma("e", 1, "soon"), kWolfxNow));
    json test = jma("f", 1, "2024/01/01 16:10:25");
    test["isTraining"] = true;
    // The issue time is good here; the training flag is what keeps the message out.
    EXPECT_FALSE(parse_wolfx_eew(store, test, kWolfxNow));
}

TEST_F(WolfxDmdataRule, WarningCoverageHoldsBackOnlyWarnings) {
    store.set_dmdata_eew_state(false, true, kSince);
    EXPECT_TRUE(parse_wolfx_eew(store, jma("forecast", 1, "2024/01/01 16:10:25"), kWolfxNow));
    // Same issue time as the forecast above, so the warning flag is the one thing that holds it
    // back.
    EXPECT_FALSE(parse_wolfx_eew(store, jma("warning", 1, "2024/01/01 16:10:25", true), kWolfxNow));
    // isWarn stays false, which shows that the wording of CodeType is enough to be treated as a
    // warning.
    json by_code = jma("code", 1, "2024/01/01 16:10:25");
    by_code["CodeType"] = "緊急地震速報（警報）";
    EXPECT_FALSE(parse_wolfx_eew(store, by_code, kWolfxNow));
}

TEST_F(WolfxDmdataRule, CencIsNeverHeldBack) {
    // Both kinds of coverage are on and the report is issued after DMDATA came up, the strictest
    // state for a JMA message.
    store.set_dmdata_eew_state(true, true, kSince);
    EXPECT_TRUE(parse_wolfx_eew(store, cenc_message(), kWolfxNow));
}

TEST_F(WolfxDmdataRule, WithoutDmdataTheStoreDecides) {
    EXPECT_TRUE(parse_wolfx_eew(store, jma("x", 1, "2024/01/01 16:10:25"), kWolfxNow));
    // An exact repeat is refused, so callers can take the result as "something new was stored".
    EXPECT_FALSE(parse_wolfx_eew(store, jma("x", 1, "2024/01/01 16:10:25"), kWolfxNow));  // the same message again
    EXPECT_FALSE(parse_wolfx_eew(store, jma("y", 1, "2024/01/01 16:05:29"), kWolfxNow));  // too old
    EXPECT_FALSE(parse_wolfx_eew(store, json{{"type", "heartbeat"}}, kWolfxNow));
    // The repeat, the message that is 301 seconds old and the heartbeat left nothing behind in the
    // store.
    EXPECT_EQ(store.record_count(), 1u);
}

TEST(WolfxMessageText, ANumberTooLargeForADoubleReadsAsNull) {
    // Once in a field the record never reads, once in one it does.
    std::string text = jma_message().dump();
    // Inserted just before the closing brace. 1e400 lies beyond the double range, which ends near
    // 1.8e308. The quoted copy, with its escaped quote, shows that digits inside a string are left
    // alone, and -1E+400 covers the sign, the capital E and the signed exponent.
    text.insert(text.size() - 1, R"(,"Unused":[1e400,"1e400 \" 2e999"],"Magnitude":-1E+400)");
    auto message = read_wolfx_message(text, 64);
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ((*message)["Unused"].dump(), R"([null,"1e400 \" 2e999"])");
    EXPECT_TRUE((*message)["Magnitude"].is_null());

    MapEewStore store;
    ASSERT_TRUE(parse_wolfx_eew(store, *message, kWolfxNow));
    auto record = build_wolfx_eew_record(*message, kWolfxNow);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["magnitude"], 7.4);  // Magnitude null: Magunitude is read

    // Text that is not JSON stays refused.
    EXPECT_FALSE(read_wolfx_message(R"({"type":"jma_eew","x":1e400)", 64).ok());
    // A repeated key is refused as well, even where its first value is one that would read as
    // null.
    EXPECT_FALSE(read_wolfx_message(R"({"a":1e400,"a":1})", 64).ok());
}

}  // namespace
}  // namespace quorvel::feeds
