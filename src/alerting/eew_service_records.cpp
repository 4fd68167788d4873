/*
 * Turns JSON from the EEW service into typed records and writes an Event back as JSON. A
 * ServiceRecord wraps one JSON value, checks its shape on construction and then hands out members
 * by name. Nested records and lists are read through reader functions passed to it, so a reply is
 * walked from its snapshot down to its events and their parts. The first error sticks in the
 * record and travels up unchanged, and a struct is returned only when no error was kept.
 */
#include "alerting/eew_service_records.hpp"

#include <initializer_list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how the expected keys are listed.
std::string expected_keys_text(const std::vector<std::string_view>& fields) {
    if (fields.empty()) return "there are no fields";
    if (fields.size() == 1) return fmt::format("`{}`", fields[0]);
    if (fields.size() == 2) return fmt::format("`{}` or `{}`", fields[0], fields[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", fields[i]);
    }
    return text;
}

// One record of the service: an object or a positional array, every declared
// key required. The first failure is kept and later reads do nothing, so a
// reader reads every member and checks `error()` once.
class ServiceRecord {
public:
    // Governs object keys only. With skip, a CompetingSource object may carry extra keys, but an
    // array with a fifth element is still refused.
    enum class UnknownKeys { reject, skip };

    // The shape is checked before any member is read, so a wrong type, a bad length or an unknown
    // key is reported ahead of a missing field. The JSON value is held by reference and must
    // outlive the record.
    ServiceRecord(const json& value, std::string_view name, std::initializer_list<std::string_view> fields,
                  UnknownKeys unknown = UnknownKeys::reject, std::size_t shortest_array = 0)
        : value_(value), name_(name), fields_(fields) {
        // Zero stands for "every field needed". Site declares five fields, so arrays of four or
        // six elements are refused; Evidence passes 7 and takes seven to nine.
        const std::size_t shortest = shortest_array == 0 ? fields_.size() : shortest_array;
        if (value_.is_array()) {
            if (value_.size() > fields_.size()) {
                fail_with(fmt::format("invalid length {}, expected fewer elements in array", value_.size()));
            } else if (value_.size() < shortest) {
                fail_with(fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), name_,
                                      fields_.size()));
            }
        } else if (!value_.is_object()) {
            fail_with(json_read::invalid_type(value_, "struct " + name_));
        } else if (unknown == UnknownKeys::reject) {
            refuse_unknown_keys();
        }
    }

    // A member that must be present; `T` = std::optional<...> admits null.
    template <class T>
    void required(std::string_view field, T& target) {
        const json* value = member(field);
        // A null pointer means either an absent member or an earlier failure, and only the absent
        // member is a new error. A JSON null is a present value and goes on to the read below.
        if (!value) {
            if (!error_) fail_with(missing(field));
            return;
        }
        take(json_read::read<T>(*value), target);
    }

    // A nested record (or list of them) read by `reader`.
    template <class T, class Reader>
    void required_with(std::string_view field, Reader reader, T& target) {
        const json* value = member(field);
        if (!value) {
            if (!error_) fail_with(missing(field));
            return;
        }
        take(reader(*value), target);
    }

    // A nested record that may be left out; null is handed to `reader`, which refuses it.
    template <class T, class Reader>
    void optional_with(std::string_view field, Reader reader, std::optional<T>& target) {
        const json* value = member(field);
        if (!value) return;
        // Reading into a local first leaves target empty unless the whole nested record was
        // accepted.
        T read{};
        take(reader(*value), read);
        if (!error_) target = std::move(read);
    }

    bool failed() const { return error_.has_value(); }
    // Call only after failed() has returned true, because dereferencing an empty optional is
    // undefined.
    const std::string& error() const { return *error_; }

private:
    // An object is searched by name, an array by the field's place in the declared list: for Site,
    // `longitude` is index 2. An index past the end, such as 7 for `competingSource` in an
    // Evidence array of seven, gives null just as an absent key does.
    const json* member(std::string_view field) {
        if (error_) return nullptr;
        if (value_.is_object()) {
            auto found = value_.find(std::string(field));
            return found == value_.end() ? nullptr : &*found;
        }
        std::size_t index = 0;
        while (index < fields_.size() && fields_[index] != field) ++index;
        return index < value_.size() ? &value_[index] : nullptr;
    }

    std::string missing(std::string_view field) const {
        if (value_.is_array()) {
            return fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), name_,
                               fields_.size());
        }
        return fmt::format("missing field `{}`", field);
    }

    // Stops at the first undeclared key. The json type keeps its object keys sorted, so of two
    // strays `alpha` and `beta` the message names `alpha`.
    void refuse_unknown_keys() {
        for (const auto& [key, unused] : value_.items()) {
            bool declared = false;
            for (auto field : fields_) declared = declared || field == key;
            if (!declared) {
                fail_with(fmt::format("unknown field `{}`, expected {}", key, expected_keys_text(fields_)));
                return;
            }
        }
    }

    template <class T, class U>
    void take(Result<T> result, U& target) {
        if (error_) return;
        if (!result) {
            fail_with(result.error());
            return;
        }
        target = std::move(result).value();
    }

    void fail_with(std::string message) {
        if (!error_) error_ = std::move(message);
    }

    const json& value_;
    std::string name_;
    // Copied out of the initializer list, whose backing array does not outlive the constructor
    // call; the views themselves point at string literals.
    std::vector<std::string_view> fields_;
    std::optional<std::string> error_;
};

template <class T>
using RecordReaderFn = Result<T> (*)(const json&);

// Stops at the first element the reader refuses and returns that error, without the element's
// index, in place of the list. An empty array gives an empty vector, while null or an object is an
// error.
template <class T>
Result<std::vector<T>> read_records(const json& value, RecordReaderFn<T> reader) {
    if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
    std::vector<T> records;
    records.reserve(value.size());
    for (const auto& element : value) {
        auto record = reader(element);
        if (!record) return std::move(record).take_error();
        records.push_back(std::move(record).value());
    }
    return records;
}

// The 17 keys must all be present. magnitude, maxIntensity, cancelReason and qualityGrade are
// optionals, so they may be null but not left out. Texts such as the status and the times are
// stored without a check of their content here.
Result<Event> read_event(const json& value) {
    ServiceRecord record(value, "Event",
                         {"id", "revision", "status", "occurredAt", "issuedAt", "expiresAt", "latitude", "longitude",
                          "depthKm", "magnitude", "epicenter", "maxIntensity", "intensityScale", "cancelReason",
                          "provenance", "isFinal", "qualityGrade"});
    Event event;
    record.required("id", event.id);
    record.required("revision", event.revision);
    record.required("status", event.status);
    record.required("occurredAt", event.occurredAt);
    record.required("issuedAt", event.issuedAt);
    record.required("expiresAt", event.expiresAt);
    record.required("latitude", event.latitude);
    record.required("longitude", event.longitude);
    record.required("depthKm", event.depthKm);
    record.required("magnitude", event.magnitude);
    record.required("epicenter", event.epicenter);
    record.required("maxIntensity", event.maxIntensity);
    record.required("intensityScale", event.intensityScale);
    record.required("cancelReason", event.cancelReason);
    record.required("provenance", event.provenance);
    record.required("isFinal", event.isFinal);
    record.required("qualityGrade", event.qualityGrade);
    if (record.failed()) return fail(record.error());
    return event;
}

Result<Site> read_site(const json& value) {
    // The order of this list is the order of the positional form. Swapping latitude and longitude
    // here would leave objects correct but exchange the two values in arrays without an error,
    // since both are numbers.
    ServiceRecord record(value, "Site", {"physicalId", "latitude", "longitude", "observedAt", "uncertaintySeconds"});
    Site site;
    record.required("physicalId", site.physicalId);
    record.required("latitude", site.latitude);
    record.required("longitude", site.longitude);
    record.required("observedAt", site.observedAt);
    record.required("uncertaintySeconds", site.uncertaintySeconds);
    if (record.failed()) return fail(record.error());
    return site;
}

Result<std::vector<Site>> read_sites(const json& value) { return read_records<Site>(value, read_site); }

Result<CompetingSource> read_competing_source(const json& value) {
    ServiceRecord record(value, "CompetingSource", {"latitude", "longitude", "originAt", "depthKm"},
                         ServiceRecord::UnknownKeys::skip);
    CompetingSource source;
    record.required("latitude", source.latitude);
    record.required("longitude", source.longitude);
    record.required("originAt", source.originAt);
    record.required("depthKm", source.depthKm);
    if (record.failed()) return fail(record.error());
    return source;
}

Result<SourceBranch> read_source_branch(const json& value) {
    ServiceRecord record(value, "SourceBranch", {"eventId", "revision", "source", "sites"});
    SourceBranch branch;
    record.required("eventId", branch.eventId);
    record.required("revision", branch.revision);
    // The nested reader's message becomes this branch's error word for word, so it names the inner
    // record or key but not `source` as the place.
    record.required_with("source", read_competing_source, branch.source);
    record.required_with("sites", read_sites, branch.sites);
    if (record.failed()) return fail(record.error());
    return branch;
}

Result<std::vector<SourceBranch>> read_source_branches(const json& value) {
    return read_records<SourceBranch>(value, read_source_branch);
}

Result<SourceHistory> read_source_history(const json& value) {
    ServiceRecord record(value, "SourceHistory", {"complete", "branches"});
    SourceHistory history;
    record.required("complete", history.complete);
    record.required_with("branches", read_source_branches, history.branches);
    if (record.failed()) return fail(record.error());
    return history;
}

// Positional form may stop after `sites` (7 members).
constexpr std::size_t kShortestEvidenceArray = 7;

// An array of seven leaves both trailing members empty, eight fills competingSource and nine fills
// both. Because null is refused in either place, an array can carry sourceHistory only together
// with a competingSource; an object may hold either one alone.
Result<Evidence> read_evidence(const json& value) {
    ServiceRecord record(value, "Evidence",
                         {"schemaVersion", "eventId", "revision", "generatedAt", "totalPhysicalStations", "complete",
                          "sites", "competingSource", "sourceHistory"},
                         ServiceRecord::UnknownKeys::reject, kShortestEvidenceArray);
    Evidence evidence;
    record.required("schemaVersion", evidence.schemaVersion);
    record.required("eventId", evidence.eventId);
    record.required("revision", evidence.revision);
    record.required("generatedAt", evidence.generatedAt);
    record.required("totalPhysicalStations", evidence.totalPhysicalStations);
    record.required("complete", evidence.complete);
    record.required_with("sites", read_sites, evidence.sites);
    record.optional_with("competingSource", read_competing_source, evidence.competingSource);
    record.optional_with("sourceHistory", read_source_history, evidence.sourceHistory);
    if (record.failed()) return fail(record.error());
    return evidence;
}

template <class T>
nlohmann::ordered_json service_optional_json(const std::optional<T>& value) {
    // Both branches are built as ordered_json to give the conditional one type. An empty optional
    // becomes null, not a missing key, as read_event needs.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<std::vector<Event>> read_event_list(const json& value) { return read_records<Event>(value, read_event); }

Result<CurrentSnapshot> read_current_snapshot(const json& value) {
    // Both snapshot readers use the name Snapshot in their messages. Their key lists keep the
    // replies apart: `schemaVersion` is unknown here and required in the association reply, so
    // neither object form passes the other's reader.
    ServiceRecord record(value, "Snapshot", {"serverTime", "events"});
    CurrentSnapshot snapshot;
    record.required("serverTime", snapshot.serverTime);
    record.required_with("events", read_event_list, snapshot.events);
    if (record.failed()) return fail(record.error());
    return snapshot;
}

Result<std::vector<Evidence>> read_evidence_list(const json& value) {
    return read_records<Evidence>(value, read_evidence);
}

// The parsed document lives in this function until reading ends, which the reference inside
// ServiceRecord relies on. The returned records own their strings and do not point into it.
Result<std::vector<Evidence>> read_evidence_list_text(std::string_view text) {
    auto value = json_read::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_evidence_list(*value);
}

Result<AssociationSnapshot> read_association_snapshot(const json& value) {
    ServiceRecord record(value, "Snapshot", {"schemaVersion", "serverTime", "events"});
    AssociationSnapshot snapshot;
    record.required("schemaVersion", snapshot.schemaVersion);
    record.required("serverTime", snapshot.serverTime);
    record.required_with("events", read_evidence_list, snapshot.events);
    if (record.failed()) return fail(record.error());
    return snapshot;
}

// A parse failure is returned before any record is looked at, so shape errors appear only for text
// that parsed.
Result<AssociationSnapshot> read_association_snapshot_text(std::string_view text) {
    auto value = json_read::parse_strict(text);
    if (!value) return std::move(value).take_error();
    return read_association_snapshot(*value);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output. read_event requires these same 17 keys and refuses others, so a member added or renamed
// here must change there too if the output is to be read back.
nlohmann::ordered_json event_json(const Event& event) {
    nlohmann::ordered_json out;
    out["id"] = event.id;
    out["revision"] = event.revision;
    out["status"] = event.status;
    out["occurredAt"] = event.occurredAt;
    out["issuedAt"] = event.issuedAt;
    out["expiresAt"] = event.expiresAt;
    out["latitude"] = event.latitude;
    out["longitude"] = event.longitude;
    out["depthKm"] = event.depthKm;
    out["magnitude"] = service_optional_json(event.magnitude);
    out["epicenter"] = event.epicenter;
    out["maxIntensity"] = service_optional_json(event.maxIntensity);
    out["intensityScale"] = event.intensityScale;
    out["cancelReason"] = service_optional_json(event.cancelReason);
    out["provenance"] = event.provenance;
    out["isFinal"] = event.isFinal;
    out["qualityGrade"] = service_optional_json(event.qualityGrade);
    return out;
}

}  // namespace quorvel::alerting
