/*
 * Converts warning records between JSON and the C++ structs, in both directions. Reading a record
 * goes through one LenientRecord, which holds on to the first error and turns the calls after it
 * into no-ops, so the members are read in a plain sequence and the outcome is checked once at the
 * end. The section reader unwraps its `data` member and hands it to the record reader. Writing has
 * no error path: absent members become null, and the two intensity members, held as JSON text in
 * between, are parsed back into values.
 */
#include "alerting/warning_revision.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_or_null.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// Has to match both the field list and the member reads in read_warning_revision; an array of 20
// or 22 elements is refused on the strength of this number alone.
constexpr std::size_t kWarningRevisionMembers = 21;

// Reads members one by one with a sticky error: after the first failure no target is written any
// more. The three templated readers differ only in how they treat an absent member and a null.
class LenientRecord {
public:
    LenientRecord(const json& value, std::initializer_list<std::string_view> fields)
        : record_(value, "WarningRevision", fields) {
        // The record reader can fail while it is being built, so its error is taken over here and
        // ok() is false before the first member is read.
        if (record_.failed()) error_ = record_.error();
    }

    // A member that must be there and not null.
    template <class T>
    void required(std::string_view field, T& target) {
        // A null pointer can mean "absent" or "failed", so ok() is tested first; otherwise the
        // lookup's own error would be overwritten by "missing field".
        const json* value = raw(field);
        if (!ok()) return;
        if (!value) {
            error_ = "missing field `" + std::string(field) + "`";
            return;
        }
        assign(*value, target);
    }
    // A member with a default; null is refused.
    template <class T>
    void defaulted(std::string_view field, T& target) {
        const json* value = raw(field);
        // An absent member leaves the target at the struct's initial value. A null is not filtered
        // out here but goes to the typed read.
        if (ok() && value) assign(*value, target);
    }
    // A member where null reads as absent.
    template <class T>
    void optional(std::string_view field, std::optional<T>& target) {
        const json* value = raw(field);
        if (ok() && value && !value->is_null()) {
            // The typed read works on a plain T, so the value passes through a local and engages
            // the optional only once it has been read without error.
            T read{};
            assign(*value, read);
            if (ok()) target = std::move(read);
        }
    }
    // Takes a member of whatever JSON kind and stores its text; when it is absent the target keeps
    // its initial "null".
    void any(std::string_view field, std::string& target) {
        const json* value = raw(field);
        if (ok() && value) target = to_json_text(*value);
    }

    bool ok() const { return !error_; }
    // Dereferences the optional, so it may be called only after ok() has returned false.
    const std::string& error() const { return *error_; }

private:
    const json* raw(std::string_view field) {
        // After a failure the record reader is not asked again, which keeps the first error as the
        // one reported.
        if (!ok()) return nullptr;
        const json* value = record_.raw(field);
        if (record_.failed()) error_ = record_.error();
        return value;
    }
    template <class T>
    void assign(const json& value, T& target) {
        auto read = json_read::read<T>(value);
        if (!read) {
            error_ = read.error();
            return;
        }
        target = std::move(read).value();
    }

    json_read::RecordReader record_;
    std::optional<std::string> error_;
};


}  // namespace

Result<std::optional<WarningRevision>> read_warning_revision(const json& value) {
    if (value.is_null()) return std::optional<WarningRevision>{};
    // Only the array form has a fixed length. An object may have more or fewer members and is
    // judged by the reads below.
    if (value.is_array() && value.size() != kWarningRevisionMembers) {
        return fail(fmt::format("invalid length {}, expected struct WarningRevision with {} elements", value.size(),
                                kWarningRevisionMembers));
    }
    // The array form follows declared order, so reordering these names would put values into the
    // wrong members.
    LenientRecord record(value, {"sourceEventId", "revision", "messageType", "severity", "isTest", "isFinal",
                                 "epicenter", "magnitude", "latitude", "longitude", "depthKm", "originAt", "issuedAt",
                                 "receivedAt", "maximumIntensity", "jmaLongPeriodIntensity", "rawSourceLabel",
                                 "intensityScale", "expiresAt", "qualityGrade", "calculationMethod"});
    WarningRevision revision;
    // The order of the reads decides which error is reported: if both `sourceEventId` and
    // `revision` are missing, the message names `sourceEventId`.
    record.required("sourceEventId", revision.sourceEventId);
    record.required("revision", revision.revision);
    record.required("messageType", revision.messageType);
    record.defaulted("severity", revision.severity);
    record.defaulted("isTest", revision.isTest);
    record.defaulted("isFinal", revision.isFinal);
    record.optional("epicenter", revision.epicenter);
    record.optional("magnitude", revision.magnitude);
    record.optional("latitude", revision.latitude);
    record.optional("longitude", revision.longitude);
    record.optional("depthKm", revision.depthKm);
    record.optional("originAt", revision.originAt);
    record.optional("issuedAt", revision.issuedAt);
    record.optional("receivedAt", revision.receivedAt);
    record.any("maximumIntensity", revision.maximumIntensity);
    record.any("jmaLongPeriodIntensity", revision.jmaLongPeriodIntensity);
    record.optional("rawSourceLabel", revision.rawSourceLabel);
    record.optional("intensityScale", revision.intensityScale);
    record.optional("expiresAt", revision.expiresAt);
    record.optional("qualityGrade", revision.qualityGrade);
    record.optional("calculationMethod", revision.calculationMethod);
    // The single check for all reads above; a partly filled revision is dropped here and never
    // reaches the caller.
    if (!record.ok()) return fail(record.error());
    return std::optional<WarningRevision>{std::move(revision)};
}

Result<WarningSection> read_warning_section(const json& value) {
    // Arrays of length 0 and 1 pass. An empty one leaves `data` unset below and gives an empty
    // section, not an error.
    if (value.is_array() && value.size() > 1) {
        return fail(fmt::format("invalid length {}, expected struct WarningSection with 1 element", value.size()));
    }
    if (!value.is_object() && !value.is_array()) return fail(json_read::invalid_type(value, "struct WarningSection"));
    const json* data = nullptr;
    if (value.is_object()) {
        if (auto found = value.find("data"); found != value.end()) data = &*found;
    } else if (!value.empty()) {
        data = &value[0];
    }
    WarningSection section;
    if (!data) return section;
    // A `data` of null succeeds with no revision, so it ends in the same empty section as a
    // missing `data`.
    auto revision = read_warning_revision(*data);
    if (!revision) return std::move(revision).take_error();
    section.data = std::move(revision).value();
    return section;
}

nlohmann::ordered_json warning_json_member(const std::string& text) {
    // The last argument turns parse exceptions off; bad text then yields a discarded value, which
    // is replaced by null before it can get into a document.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return nullptr;
    return value;
}

nlohmann::ordered_json warning_revision_json(const WarningRevision& r) {
    // An ordered_json keeps insertion order, so the sequence of assignments below is the member
    // order of the output.
    nlohmann::ordered_json out;
    out["sourceEventId"] = r.sourceEventId;
    out["revision"] = r.revision;
    out["messageType"] = r.messageType;
    out["severity"] = r.severity;
    out["isTest"] = r.isTest;
    out["isFinal"] = r.isFinal;
    out["epicenter"] = support::json_or_null(r.epicenter);
    out["magnitude"] = support::json_or_null(r.magnitude);
    out["latitude"] = support::json_or_null(r.latitude);
    out["longitude"] = support::json_or_null(r.longitude);
    out["depthKm"] = support::json_or_null(r.depthKm);
    out["originAt"] = support::json_or_null(r.originAt);
    out["issuedAt"] = support::json_or_null(r.issuedAt);
    out["receivedAt"] = support::json_or_null(r.receivedAt);
    // Parsed back so that stored text such as {"a":1} goes out as a nested object and not as a
    // quoted string.
    out["maximumIntensity"] = warning_json_member(r.maximumIntensity);
    out["jmaLongPeriodIntensity"] = warning_json_member(r.jmaLongPeriodIntensity);
    out["rawSourceLabel"] = support::json_or_null(r.rawSourceLabel);
    out["intensityScale"] = support::json_or_null(r.intensityScale);
    out["expiresAt"] = support::json_or_null(r.expiresAt);
    out["qualityGrade"] = support::json_or_null(r.qualityGrade);
    out["calculationMethod"] = support::json_or_null(r.calculationMethod);
    return out;
}

}  // namespace quorvel::alerting
