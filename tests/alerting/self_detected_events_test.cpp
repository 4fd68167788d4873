// Self-detected events as shown: the revision made from an event (with the
// shortened expiry of an ended one), the native notice of any revision, and the
// history answer.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "alerting/self_detected_events.hpp"
#include "alerting/self_detected_table.hpp"
#include "app/native_i18n.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

// Events with fixed times are turned into revisions, revisions into notices, and a table of events
// into the JSON history answer, each compared with exact text. The wording depends on the stored
// native locale, so every test runs under zh_cn and the earlier locale is put back afterwards. It
// must be saved before the new one is stored, or the restore would bring back the test's own
// setting.
class SelfDetectedEvents : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = app::current_native_locale();
        app::store_current_native_locale(app::NativeLocale::zh_cn);
    }
    void TearDown() override { app::store_current_native_locale(previous_); }

    // The expiry is five minutes after the issue for every status, so a test of an ended event
    // sees the shortening done by the conversion, not by this helper.
    static Event event(std::uint64_t revision = 1, const std::string& status = "active") {
        Event e;
        e.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        e.revision = revision;
        e.status = status;
        e.occurredAt = "2026-12-14T11:59:57Z";
        e.issuedAt = "2026-12-14T12:00:00Z";
        e.expiresAt = "2026-12-14T12:05:00Z";
        e.latitude = 35.5;
        e.longitude = 139.25;
        e.depthKm = 10;
        e.magnitude = 6;
        e.epicenter = "東京湾";
        e.maxIntensity = 4;
        e.intensityScale = "jma";
        e.provenance = "quorvel-cloud";
        return e;
    }

private:
    app::NativeLocale previous_ = app::NativeLocale::zh_cn;
};

TEST_F(SelfDetectedEvents, TheRevisionMadeFromAnEvent) {
    auto first = build_self_detected_event(event());
    EXPECT_EQ(first.sourceEventId, "quorvel-self:0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(first.messageType, "new");
    EXPECT_EQ(first.severity, "moderate");
    EXPECT_FALSE(first.isFinal);
    EXPECT_EQ(first.originAt, "2026-12-14T11:59:57Z");
    EXPECT_EQ(first.receivedAt, "2026-12-14T12:00:00Z");
    EXPECT_EQ(first.maximumIntensity, "4.0");
    // A missing value is written as the text "null", not left empty; the missing intensity further
    // down is treated alike.
    EXPECT_EQ(first.jmaLongPeriodIntensity, "null");
    EXPECT_EQ(first.rawSourceLabel, "雀维自感测");
    // Five characters of three UTF-8 bytes each.
    EXPECT_EQ(std::string(kSelfDetectedSourceLabel).size(), 15u);
    EXPECT_EQ(first.expiresAt, "2026-12-14T12:05:00Z") << "kept as given while active";
    EXPECT_FALSE(first.qualityGrade);
    EXPECT_FALSE(first.calculationMethod);
    EXPECT_EQ(build_self_detected_event(event(2)).messageType, "update");

    auto ended = build_self_detected_event(event(3, "ended"));
    EXPECT_TRUE(ended.isFinal);
    // An ended event expires 5 s after its issue when that is earlier than the given expiry, and
    // the time is written out again in UTC.
    EXPECT_EQ(ended.expiresAt, "2026-12-14T12:00:05+00:00");
    auto late = event(3, "ended");
    // 21:00:00.25 at +09:00 is 12:00:00.25 UTC, and 5 s later gives 12:00:05.250. The fraction
    // appears only when there is one.
    late.issuedAt = "2026-12-14T21:00:00.25+09:00";
    EXPECT_EQ(build_self_detected_event(late).expiresAt, "2026-12-14T12:00:05.250+00:00");
    auto soon = event(3, "ended");
    // This is 12:00:02 UTC, earlier than the shortened 12:00:05, so the given time wins;
    // shortening never extends an expiry.
    soon.expiresAt = "2026-12-14T21:00:02+09:00";
    EXPECT_EQ(build_self_detected_event(soon).expiresAt, "2026-12-14T12:00:02+00:00");
    auto edge_of_time = event(3, "ended");
    // Five seconds more would run into the year 10000, so the given expiry one second later is
    // what remains.
    edge_of_time.issuedAt = "9999-12-31T23:59:58Z";
    edge_of_time.expiresAt = "9999-12-31T23:59:59Z";
    EXPECT_EQ(build_self_detected_event(edge_of_time).expiresAt, "9999-12-31T23:59:59+00:00");
    auto past_the_calendar = event(3, "ended");
    // In UTC this is already 04:00 on the first day of the year 10000, which a four-digit year
    // cannot express, so the given text is kept unchanged.
    past_the_calendar.issuedAt = "9999-12-31T23:00:00-05:00";
    past_the_calendar.expiresAt = "9999-12-31T23:01:00-05:00";
    EXPECT_EQ(build_self_detected_event(past_the_calendar).expiresAt, "9999-12-31T23:01:00-05:00");

    auto no_intensity = event();
    no_intensity.maxIntensity.reset();
    no_intensity.magnitude.reset();
    no_intensity.qualityGrade = "A";
    auto bare = build_self_detected_event(no_intensity);
    EXPECT_EQ(bare.maximumIntensity, "null");
    EXPECT_FALSE(bare.magnitude);
    EXPECT_EQ(bare.qualityGrade, "A");
}

TEST_F(SelfDetectedEvents, NoticesForTheThreeSources) {
    LightweightConfig config;
    auto self = build_lightweight_eew_notice(build_self_detected_event(event(2)), config);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->source, "self-detected");
    EXPECT_EQ(self->status, "update");
    EXPECT_EQ(self->issuedAt, *parse_rfc3339_ms("2026-12-14T12:00:00Z"));
    EXPECT_EQ(self->expiresAt, *parse_rfc3339_ms("2026-12-14T12:05:00Z"));
    EXPECT_EQ(self->title, "雀维天气 · 雀维自感测");
    EXPECT_EQ(self->body, "東京湾 · M6.0\n第 2 报");

    WarningRevision jma;
    jma.sourceEventId = "20261214120000";
    jma.revision = 4;
    jma.messageType = "cancel";
    jma.rawSourceLabel = "日本气象厅";
    jma.issuedAt = "2026-12-14T12:00:00Z";
    // An unreadable expiry costs the notice only its expiry, whereas an unreadable issue time,
    // tested below, suppresses the notice altogether.
    jma.expiresAt = "whenever";
    auto cancel = build_lightweight_eew_notice(jma, config);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->source, "jma");
    EXPECT_EQ(cancel->status, "cancel");
    EXPECT_FALSE(cancel->expiresAt);
    // Epicentre and magnitude were never set, so placeholders stand in for both.
    EXPECT_EQ(cancel->body, "震源位置待定 · M?\n地震预警已取消 · 第 4 报");

    WarningRevision cenc = jma;
    cenc.rawSourceLabel = "中国地震台网";
    cenc.messageType = "update";
    // The final flag takes precedence over the message type, so the status is "final" and not
    // "update".
    cenc.isFinal = true;
    // Rounded to one decimal, 4.96 becomes 5.0.
    cenc.magnitude = 4.96;
    cenc.epicenter = "四川";
    auto final_notice = build_lightweight_eew_notice(cenc, config);
    ASSERT_TRUE(final_notice);
    EXPECT_EQ(final_notice->source, "cenc");
    EXPECT_EQ(final_notice->status, "final");
    EXPECT_EQ(final_notice->body, "四川 · M5.0\n第 4 报 · 最终报");

    WarningRevision expiry = jma;
    expiry.messageType = "expire";
    WarningRevision other = jma;
    other.rawSourceLabel = "気象庁";
    WarningRevision unlabelled = jma;
    unlabelled.rawSourceLabel.reset();
    WarningRevision no_issue = jma;
    no_issue.issuedAt.reset();
    WarningRevision bad_issue = jma;
    bad_issue.issuedAt = "noon";
    // Each of these differs in one member from the cancellation that gave a notice above, so that
    // member alone is what silences it.
    for (const auto& silent : {expiry, other, unlabelled, no_issue, bad_issue}) {
        EXPECT_FALSE(build_lightweight_eew_notice(silent, config));
    }
}

TEST_F(SelfDetectedEvents, HistoryAnswerWritesEveryMember) {
    SelfDetectedTable table;
    const std::int64_t whole_second = *parse_rfc3339_ms("2026-12-14T12:00:00Z");
    EXPECT_EQ(self_detected_history_json(table, whole_second),
              R"({"serverTime":"2026-12-14T12:00:00.000Z","events":[]})");
    // Milliseconds are padded to three digits, so 7 becomes .007.
    EXPECT_EQ(utc_millisecond_text(whole_second + 7), "2026-12-14T12:00:00.007Z");

    auto sparse = event();
    // Members without a value must still appear in the answer, written as null.
    sparse.magnitude.reset();
    sparse.maxIntensity.reset();
    table.events = {sparse};
    EXPECT_EQ(self_detected_history_json(table, whole_second + 250),
              R"({"serverTime":"2026-12-14T12:00:00.250Z","events":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("revision":1,"status":"active","occurredAt":"2026-12-14T11:59:57Z","issuedAt":"2026-12-14T12:00:00Z",)"
              R"("expiresAt":"2026-12-14T12:05:00Z","latitude":35.5,"longitude":139.25,"depthKm":10.0,)"
              R"("magnitude":null,"epicenter":"東京湾","maxIntensity":null,"intensityScale":"jma",)"
              R"("cancelReason":null,"provenance":"quorvel-cloud","isFinal":false,"qualityGrade":null}]})");
}

}  // namespace
}  // namespace quorvel::alerting
