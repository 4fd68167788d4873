// The lenient reader of warning revisions and of the map EEW snapshot section.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/warning_revision.hpp"
#include "support/json_write.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// Feeds JSON values to the warning readers and checks both the fields read and the exact error
// texts. Most tests start from this smallest accepted revision, change a member and wrap it under
// "data" as a section. A result has three outcomes that must be kept apart: an error, success
// without a revision, and success with one. The last test reads the positional array form directly
// and writes it back as an object with named members.
json minimal_revision() { return {{"sourceEventId", "20240101000000"}, {"revision", 3}, {"messageType", "update"}}; }

TEST(WarningRevisionReader, MinimalRevisionTakesTheDefaults) {
    auto section = read_warning_section(json{{"data", minimal_revision()}});
    ASSERT_TRUE(section) << section.error();
    ASSERT_TRUE(section->data);
    const auto& r = *section->data;
    EXPECT_EQ(r.sourceEventId, "20240101000000");
    EXPECT_EQ(r.revision, 3u);
    EXPECT_EQ(r.messageType, "update");
    // An absent severity becomes an empty string and absent flags become false, while the optional
    // members below stay unset.
    EXPECT_EQ(r.severity, "");
    EXPECT_FALSE(r.isTest);
    EXPECT_FALSE(r.isFinal);
    EXPECT_FALSE(r.epicenter || r.magnitude || r.latitude || r.longitude || r.depthKm || r.originAt ||
                 r.issuedAt || r.receivedAt || r.rawSourceLabel || r.intensityScale || r.expiresAt ||
                 r.qualityGrade || r.calculationMethod);
    // The two intensity members hold JSON text, not a plain value, so an absent one reads as the
    // word null and not as an empty string.
    EXPECT_EQ(r.maximumIntensity, "null");
    EXPECT_EQ(r.jmaLongPeriodIntensity, "null");
}

TEST(WarningRevisionReader, SectionsWithoutARevision) {
    // None of these is an error: a null or missing "data" means there is no revision, and a
    // section may also come as an array, empty or holding null.
    for (const json& value : {json{{"data", nullptr}}, json::object(), json{{"status", "ready"}}, json::array(),
                              json::array({nullptr})}) {
        auto section = read_warning_section(value);
        ASSERT_TRUE(section) << value.dump() << ": " << section.error();
        EXPECT_FALSE(section->data) << value.dump();
    }
    // A null "data" is accepted, but a null in place of the section itself is refused.
    EXPECT_EQ(read_warning_section(json(nullptr)).error(), "invalid type: null, expected struct WarningSection");
    EXPECT_EQ(read_warning_section(json(5)).error(), "invalid type: integer `5`, expected struct WarningSection");
}

TEST(WarningRevisionReader, RejectsWhatTheRecordForbids) {
    struct Case {
        const char* name;
        json revision;
        const char* error;
    };
    auto with = [](const char* key, json value) {
        auto r = minimal_revision();
        r[key] = std::move(value);
        return r;
    };
    auto without = [](const char* key) {
        auto r = minimal_revision();
        r.erase(key);
        return r;
    };
    // Absent and null differ for members with a default: the minimal revision leaves severity and
    // isFinal out and is accepted, while null is refused here. The error wording is compared in
    // full, so changing a message breaks these cases.
    const std::vector<Case> cases = {
        {"no messageType", without("messageType"), "missing field `messageType`"},
        {"no sourceEventId", without("sourceEventId"), "missing field `sourceEventId`"},
        {"null severity", with("severity", nullptr), "invalid type: null, expected a string"},
        {"null isFinal", with("isFinal", nullptr), "invalid type: null, expected a boolean"},
        {"fractional revision", with("revision", 2.5), "invalid type: floating point `2.5`, expected u64"},
        {"negative revision", with("revision", -1), "invalid value: integer `-1`, expected u64"},
        {"number as epicenter", with("epicenter", 5), "invalid type: integer `5`, expected a string"},
        {"text as latitude", with("latitude", "35.1"), R"(invalid type: string "35.1", expected f64)"},
        {"20 positional members", json(std::vector<json>(20, nullptr)),
         "invalid length 20, expected struct WarningRevision with 21 elements"},
    };
    for (const auto& c : cases) {
        auto section = read_warning_section(json{{"data", c.revision}});
        ASSERT_FALSE(section) << c.name;
        EXPECT_EQ(section.error(), c.error) << c.name;
    }
}

TEST(WarningRevisionReader, NullOptionalsAreAbsentAndTheWritersOwnMembersAreSkipped) {
    auto value = minimal_revision();
    value["latitude"] = nullptr;
    // A whole number is accepted for a floating-point member and reads as 6.0.
    value["magnitude"] = 6;
    // This and the next three members are not part of the record, so they are passed over whatever
    // their type.
    value["id"] = "wolfx-eew:1";
    value["source"] = {{"id", "wolfx-eew"}};
    value["processedAt"] = "2024-01-01T00:00:01Z";
    value["officialWarningAreas"] = json::array({"石川"});
    value["maximumIntensity"] = "5+";
    value["jmaLongPeriodIntensity"] = {{"from", "1"}, {"to", "over"}};
    auto section = read_warning_section(json{{"data", value}, {"status", "live"}});
    ASSERT_TRUE(section) << section.error();
    EXPECT_FALSE(section->data->latitude);
    EXPECT_EQ(section->data->magnitude, 6.0);
    // The quotes belong to the stored text. Without them the string "5+" could not be told from
    // other JSON, such as the object kept in the next field.
    EXPECT_EQ(section->data->maximumIntensity, R"("5+")");
    EXPECT_EQ(section->data->jmaLongPeriodIntensity, R"({"from":"1","to":"over"})");
}

TEST(WarningRevisionReader, PositionalFormReadsTheMembersInDeclaredOrderAndWritesThemBack) {
    // Position alone gives each value its meaning, so all 21 must be present, with null for the
    // unset ones. Reordering the record's members would change how this array is read.
    json positional = json::array({"ev", 2, "new", "severe", false, true, "能登半島沖", 7.6, 37.5, 137.2, 10.0,
                                   "2024-01-01T07:10:00Z", nullptr, nullptr, "7", nullptr, "日本气象厅", "jma",
                                   nullptr, nullptr, "plum"});
    auto revision = read_warning_revision(positional);
    ASSERT_TRUE(revision) << revision.error();
    // The outer check is for an error, this one for a revision being there; both are needed before
    // the double dereference below.
    ASSERT_TRUE(*revision);
    EXPECT_EQ((*revision)->severity, "severe");
    EXPECT_TRUE((*revision)->isFinal);
    EXPECT_EQ((*revision)->calculationMethod, "plum");
    // Unset members are written as null, not left out, and 10.0 keeps its decimal. The stored
    // intensity text goes in as JSON, so "7" is not quoted a second time.
    EXPECT_EQ(to_json_text(warning_revision_json(**revision)),
              R"({"sourceEventId":"ev","revision":2,"messageType":"new","severity":"severe","isTest":false,)"
              R"("isFinal":true,"epicenter":"能登半島沖","magnitude":7.6,"latitude":37.5,"longitude":137.2,)"
              R"("depthKm":10.0,"originAt":"2024-01-01T07:10:00Z","issuedAt":null,"receivedAt":null,)"
              R"("maximumIntensity":"7","jmaLongPeriodIntensity":null,"rawSourceLabel":"日本气象厅",)"
              R"("intensityScale":"jma","expiresAt":null,"qualityGrade":null,"calculationMethod":"plum"})");
}

}  // namespace
}  // namespace quorvel::alerting
