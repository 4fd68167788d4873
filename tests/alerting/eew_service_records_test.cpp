// The strict readers of the EEW service's replies: both forms of every record,
// the keys each admits, null where allowed, integer bounds and the messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/eew_service_records.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// A valid event with all 17 keys, from which the tests derive each faulty one. The integer depth
// and the null cancel reason are there on purpose: both must be accepted.
json event_object() {
    return json::parse(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","revision":2,"status":"active",
        "occurredAt":"2026-12-14T12:00:00Z","issuedAt":"2026-12-14T12:00:03Z","expiresAt":"2026-12-14T12:04:00Z",
        "latitude":35.5,"longitude":139.25,"depthKm":10,"magnitude":5.1,"epicenter":"東京湾","maxIntensity":4.5,
        "intensityScale":"jma","cancelReason":null,"provenance":"quorvel-cloud","isFinal":false,"qualityGrade":"B"})");
}

// Lists the keys by hand because the positional form depends on the record's member order, and
// json objects here iterate in sorted key order instead. The values come from event_object, so the
// two forms cannot drift apart.
json event_array() {
    json object = event_object();
    json array = json::array();
    for (const char* key : {"id", "revision", "status", "occurredAt", "issuedAt", "expiresAt", "latitude", "longitude",
                            "depthKm", "magnitude", "epicenter", "maxIntensity", "intensityScale", "cancelReason",
                            "provenance", "isFinal", "qualityGrade"}) {
        array.push_back(object[key]);
    }
    return array;
}

// The smallest complete site. It has the five keys a site admits, so adding one more is enough to
// make it faulty.
json site() {
    return {{"physicalId", "JP.N.TKYH"}, {"latitude", 35.6}, {"longitude", 139.7}, {"observedAt", 1.7e12},
            {"uncertaintySeconds", 0.2}};
}

// Leaves out competingSource and sourceHistory, the two members that may be absent. Tests that
// need them add them to a copy.
json evidence_object() {
    return {{"schemaVersion", 1},
            {"eventId", "quorvel-self:0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"revision", 2},
            {"generatedAt", 1765713603000.5},
            {"totalPhysicalStations", 12},
            {"complete", true},
            {"sites", json::array({site()})}};
}

// Here serverTime is a number, whereas the current snapshot carries it as text.
json association(json events) {
    return {{"schemaVersion", 2}, {"serverTime", 1765713603100}, {"events", std::move(events)}};
}

// Single records are tested through the list reader, so each element is wrapped in an array of
// one. An error in the element comes back as the error of the entire list.
Result<std::vector<Event>> events_of(const json& element) { return read_event_list(json::array({element})); }
Result<std::vector<Evidence>> evidence_of(const json& element) {
    return read_evidence_list(json::array({element}));
}

// Reads the same event by key and by position and requires equal records, then writes one back to
// text.
TEST(EewServiceRecords, AnEventReadsInBothFormsAlike) {
    auto by_key = events_of(event_object());
    ASSERT_TRUE(by_key) << by_key.error();
    const Event& e = by_key->front();
    EXPECT_EQ(e.id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(e.revision, 2u);
    EXPECT_EQ(e.depthKm, 10.0);  // an integer fits a float member
    EXPECT_EQ(e.magnitude, 5.1);
    EXPECT_EQ(e.maxIntensity, 4.5);
    // A null in the reply becomes an empty optional, not an empty string.
    EXPECT_FALSE(e.cancelReason);
    EXPECT_EQ(e.qualityGrade, "B");

    auto by_position = events_of(event_array());
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_EQ(by_position->front(), e);
    // The text fixes the member order and the number form: a depth that arrived as 10 is written
    // as 10.0, because the member is floating point, and the empty cancel reason is written as
    // null, not left out.
    EXPECT_EQ(to_json_text(event_json(e)),
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","revision":2,"status":"active",)"
              R"("occurredAt":"2026-12-14T12:00:00Z","issuedAt":"2026-12-14T12:00:03Z",)"
              R"("expiresAt":"2026-12-14T12:04:00Z","latitude":35.5,"longitude":139.25,"depthKm":10.0,)"
              R"("magnitude":5.1,"epicenter":"東京湾","maxIntensity":4.5,"intensityScale":"jma",)"
              R"("cancelReason":null,"provenance":"quorvel-cloud","isFinal":false,"qualityGrade":"B"})");
}

// Compares complete messages, so a change in wording or in the order of the listed keys fails here
// as well.
TEST(EewServiceRecords, EventFaultsAreRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        json value;
        std::string message;
    };
    // Both helpers work on a fresh copy, so the rows do not affect one another.
    auto without = [](const char* key) {
        json e = event_object();
        e.erase(key);
        return e;
    };
    auto with = [](const char* key, json value) {
        json e = event_object();
        e[key] = std::move(value);
        return e;
    };
    // One element too few and one too many, 16 and 18 around the 17 required. The two lengths give
    // different messages.
    json short_array = event_array();
    short_array.erase(short_array.end() - 1);
    json long_array = event_array();
    long_array.push_back(1);
    // Magnitude may be null but must be present, so leaving it out is a fault. Numbers convert one
    // way only: an integer is accepted for a floating-point member, but 3.0 is refused for the
    // integer revision although it is whole.
    const std::vector<Case> cases = {
        {"magnitude left out", without("magnitude"), "missing field `magnitude`"},
        {"extra key", with("extra", 1),
         "unknown field `extra`, expected one of `id`, `revision`, `status`, `occurredAt`, `issuedAt`, `expiresAt`, "
         "`latitude`, `longitude`, `depthKm`, `magnitude`, `epicenter`, `maxIntensity`, `intensityScale`, "
         "`cancelReason`, `provenance`, `isFinal`, `qualityGrade`"},
        {"revision 3.0", with("revision", 3.0), "invalid type: floating point `3.0`, expected u64"},
        {"revision -1", with("revision", -1), "invalid value: integer `-1`, expected u64"},
        {"null latitude", with("latitude", nullptr), "invalid type: null, expected f64"},
        {"null epicenter", with("epicenter", nullptr), "invalid type: null, expected a string"},
        {"text latitude", with("latitude", "35"), "invalid type: string \"35\", expected f64"},
        {"16 elements", short_array, "invalid length 16, expected struct Event with 17 elements"},
        {"18 elements", long_array, "invalid length 18, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto read = events_of(c.value);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.message) << c.what;
    }
    auto not_a_record = events_of(json("event"));
    EXPECT_EQ(not_a_record.error(), "invalid type: string \"event\", expected struct Event");
    // An object in place of the list is refused before any element is read.
    EXPECT_EQ(read_event_list(json::object()).error(), "invalid type: map, expected a sequence");

    // Null is an answer for the members that may be null.
    auto nulls = events_of(with("magnitude", nullptr));
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->front().magnitude);
    // An integer is enough for a coordinate and reads as 35.0.
    auto latitude_as_integer = events_of(with("latitude", 35));
    ASSERT_TRUE(latitude_as_integer);
    EXPECT_EQ(latitude_as_integer->front().latitude, 35.0);
}

TEST(EewServiceRecords, CurrentSnapshotIsStrictToo) {
    auto read = read_current_snapshot(json{{"serverTime", "2026-12-14T12:00:04Z"}, {"events", {event_object()}}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->serverTime, "2026-12-14T12:00:04Z");
    EXPECT_EQ(read->events.size(), 1u);
    // The two-element form is read in the order serverTime, then events. The text "t" passes, so
    // the time is not checked as a date at this point.
    auto positional = read_current_snapshot(json::array({"t", json::array()}));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(read_current_snapshot(json{{"serverTime", "t"}, {"events", json::array()}, {"x", 1}}).error(),
              "unknown field `x`, expected `serverTime` or `events`");
    // An absent list is a fault; a reply without events has to send an empty one.
    EXPECT_EQ(read_current_snapshot(json{{"serverTime", "t"}}).error(), "missing field `events`");
    // One bad event rejects the whole reply.
    json bad = event_object();
    // The good event stands first in the list, so the check shows that nothing read before the
    // fault is returned.
    bad["isFinal"] = "no";
    EXPECT_EQ(read_current_snapshot(json{{"serverTime", "t"}, {"events", {event_object(), bad}}}).error(),
              "invalid type: string \"no\", expected a boolean");
}

TEST(EewServiceRecords, EvidenceMembersAndTheirForms) {
    auto plain = evidence_of(evidence_object());
    ASSERT_TRUE(plain) << plain.error();
    // Absent optional members read as empty. Sending them as null is something else and is refused
    // in the table below.
    EXPECT_FALSE(plain->front().competingSource);
    EXPECT_FALSE(plain->front().sourceHistory);
    EXPECT_EQ(plain->front().generatedAt, 1765713603000.5);
    EXPECT_EQ(plain->front().sites.front().physicalId, "JP.N.TKYH");

    // Seven of nine elements are enough, because the two optional members come last. Six are
    // refused, since sites, the seventh, is required.
    json seven = json::array({1, "quorvel-self:x", 2, 0, 12, true, json::array({site()})});
    auto positional = evidence_of(seven);
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_FALSE(positional->front().competingSource);

    // The competing source carries an extra key, which is ignored, although sites and the history
    // refuse unknown keys. The history itself is an object, but its branch is positional (event
    // id, revision, source, sites) and so is the source inside it, so the forms may be mixed at
    // each level.
    json full = evidence_object();
    full["competingSource"] = {{"latitude", 36}, {"longitude", 140}, {"originAt", 1.7e12}, {"depthKm", 30},
                               {"note", "skipped"}};
    full["sourceHistory"] = {
        {"complete", false},
        {"branches", json::array({json::array({"quorvel-self:y", 1, json::array({36, 140, 1.7e12, 30}),
                                               json::array({site()})})})}};
    auto rich = evidence_of(full);
    ASSERT_TRUE(rich) << rich.error();
    ASSERT_TRUE(rich->front().competingSource);
    EXPECT_EQ(rich->front().competingSource->depthKm, 30.0);
    ASSERT_TRUE(rich->front().sourceHistory);
    // In the positional source the origin time is the third of four values, after latitude and
    // longitude.
    EXPECT_EQ(rich->front().sourceHistory->branches.front().source.originAt, 1.7e12);

    struct Case {
        const char* what;
        json value;
        std::string message;
    };
    auto with = [](const char* key, json value) {
        json e = evidence_object();
        e[key] = std::move(value);
        return e;
    };
    // Same kind of extra key as the competing source had, but in a site it must be an error.
    json site_extra = site();
    site_extra["network"] = "N";
    // The version bound is tested one above the largest unsigned 32-bit value: 4294967295 + 1 =
    // 4294967296. The nested rows show that a fault deep inside the record surfaces with its own
    // message, without a path to where it occurred.
    const std::vector<Case> cases = {
        {"competingSource null", with("competingSource", nullptr),
         "invalid type: null, expected struct CompetingSource"},
        {"sourceHistory null", with("sourceHistory", nullptr), "invalid type: null, expected struct SourceHistory"},
        {"schemaVersion above u32", with("schemaVersion", 4294967296ULL),
         "invalid value: integer `4294967296`, expected u32"},
        {"extra key in a site", with("sites", json::array({site_extra})),
         "unknown field `network`, expected one of `physicalId`, `latitude`, `longitude`, `observedAt`, "
         "`uncertaintySeconds`"},
        {"extra key in the history", with("sourceHistory", json{{"complete", true}, {"branches", json::array()},
                                                                 {"x", 0}}),
         "unknown field `x`, expected `complete` or `branches`"},
        {"branch without sites", with("sourceHistory", json{{"complete", true},
                                                            {"branches", json::array({json{{"eventId", "e"},
                                                                                          {"revision", 1},
                                                                                          {"source", json::array(
                                                                                              {1, 2, 3, 4})}}})}}),
         "missing field `sites`"},
        {"six elements", json::array({1, "e", 2, 0, 12, true}),
         "invalid length 6, expected struct Evidence with 9 elements"},
        {"competing source short", with("competingSource", json::array({1, 2, 3})),
         "invalid length 3, expected struct CompetingSource with 4 elements"},
    };
    for (const auto& c : cases) {
        auto read = evidence_of(c.value);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.message) << c.what;
    }
}

TEST(EewServiceRecords, AssociationSnapshotFromTextOrValue) {
    // Both readers get the same text, one directly and one through a parsed value, so their
    // results can be compared.
    const std::string text = to_json_text(association(json::array({evidence_object()})));
    auto from_text = read_association_snapshot_text(text);
    ASSERT_TRUE(from_text) << from_text.error();
    auto from_value = read_association_snapshot(json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(from_text->schemaVersion, 2u);
    // The time is sent as an integer and held as a floating-point number, which represents this
    // value exactly.
    EXPECT_EQ(from_text->serverTime, 1765713603100.0);
    EXPECT_EQ(from_text->events, from_value->events);

    // Needs the text reader, because a parsed json object keeps one value per key and the
    // repetition would be lost. The column is the end of the second key: the first pair with brace
    // and comma takes 19 characters, and the quoted key takes 15 more, giving 34.
    auto twice = read_association_snapshot_text(R"({"schemaVersion":2,"schemaVersion":2,"serverTime":1,"events":[]})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `schemaVersion` at line 1 column 34");
    // The repeated key lies inside a list element, and other required members are absent too; the
    // duplicate is what gets reported. Only the start of the message is compared, which leaves the
    // position open.
    auto duplicate_inside = read_evidence_list_text(R"([{"schemaVersion":1,"eventId":"a","eventId":"b"}])");
    ASSERT_FALSE(duplicate_inside);
    EXPECT_TRUE(duplicate_inside.error().starts_with("duplicate field `eventId`")) << duplicate_inside.error();
    EXPECT_EQ(read_association_snapshot(json{{"schemaVersion", 2}, {"serverTime", 1}, {"events", json::array()},
                                             {"more", true}})
                  .error(),
              "unknown field `more`, expected one of `schemaVersion`, `serverTime`, `events`");
    // An empty list is a valid answer, not a fault.
    auto list = read_evidence_list_text("[]");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace quorvel::alerting
