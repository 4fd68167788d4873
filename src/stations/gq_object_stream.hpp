#pragma once
// The GQ station server's wire format: a narrow reader of the Java object
// serialization stream and the few packets the program writes.
//
// The reader never loads or runs anything. It accepts the tokens, class flags
// and class names that station packets use, bounds every quantity a peer
// controls before allocating for it, and turns what it reads into shared
// `GqValue`s. Custom serialized data ("annotations") is collected as plain
// values, so the collection classes deliver their elements there; block data
// is skipped. Every failure is one of the short English texts below; a reader
// that failed is not used again.
//
// Stream layout (all integers big-endian):
//   header      AC ED 00 05
//   content     token byte, then by token:
//     70 null | 71 handle(4) | 72 class descriptor | 73 object | 74 string | 7E enum
//     79 reset (top level only: empties the handle table)
//   string      length(2) bytes(length), UTF-8
//   class desc  name(string) serialVersionUID(8) flags(1) fieldCount(2)
//               {typeCode(1) name(string) [className content for 'L' and '[']}
//               annotation(contents up to 78) superclass(class desc reference)
//   object      class desc reference, then per class level (top-most first) the
//               field values, then for flags with the write-method bit the
//               custom data up to 78 (77 len(1) / 7A len(4) blocks skipped)
// Handles count from 0x7E0000 in order of assignment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kGqInvalidStreamHeader = "Invalid GQ stream header";
inline constexpr const char* kGqStreamByteLimit = "GQ stream byte limit";
inline constexpr const char* kGqStringLimit = "GQ string limit";
inline constexpr const char* kGqReferenceLimit = "GQ reference limit";
inline constexpr const char* kGqObjectLimit = "GQ object limit";
inline constexpr const char* kGqUnsupportedToken = "Unsupported GQ serialization token";
inline constexpr const char* kGqInvalidReference = "Invalid reference";
inline constexpr const char* kGqUnknownReference = "Unknown reference";
inline constexpr const char* kGqMissingClass = "Missing class";
inline constexpr const char* kGqMissingEnumClass = "Missing enum class";
inline constexpr const char* kGqInvalidClassDesc = "Invalid GQ class descriptor";
inline constexpr const char* kGqClassRejected = "Non-station GQ class rejected";
inline constexpr const char* kGqUnsupportedFlags = "Unsupported serialization flags";
inline constexpr const char* kGqTooManyFields = "Too many GQ fields";
inline constexpr const char* kGqInvalidFieldType = "Invalid field type";
inline constexpr const char* kGqUnexpectedClassAnnotations = "Unexpected class annotations";
inline constexpr const char* kGqCollectionLimit = "GQ collection limit";
inline constexpr const char* kGqUnsupportedField = "Unsupported GQ field";
inline constexpr const char* kGqHierarchyLimit = "GQ hierarchy limit";
inline constexpr const char* kGqTooManyResets = "Too many consecutive stream resets";
inline constexpr const char* kGqMemoryLimit = "GQ memory limit";

inline constexpr std::uint32_t kGqBaseHandle = 0x7E0000;
inline constexpr std::size_t kGqMaxReadBytes = 1'000'000;
inline constexpr std::uint64_t kGqMaxBytesBetweenResets = 33'554'432;
inline constexpr std::size_t kGqMaxStringBytes = 8192;
inline constexpr std::size_t kGqMaxHandles = 200'000;
inline constexpr std::uint64_t kGqMaxContentsPerObject = 100'000;
inline constexpr int kGqMaxDepth = 24;
inline constexpr std::size_t kGqMaxClassFields = 24;
inline constexpr std::size_t kGqMaxCollectionItems = 16'000;
inline constexpr int kGqMaxConsecutiveResets = 1024;
// The memory one connection's reader may hold between two resets: the handle
// table and the values read. Every limit above can hold while a peer packs the
// stream with the smallest values that cost the most to keep (objects of two
// dozen one-byte fields: some hundred bytes of memory per byte of stream), so
// the reader also counts what it keeps. A real intensity packet of 16,000
// stations stays well below it.
inline constexpr std::uint64_t kGqMemoryBudget = 64ull * 1024 * 1024;

class GqValue;
// Values are shared: the handle table and every container refer to one value.
using GqValuePtr = std::shared_ptr<const GqValue>;

struct GqFieldDesc {
    char typeCode = 0;
    std::string name;
};

struct GqClassDesc {
    std::string name;
    std::vector<GqFieldDesc> fields;
    std::shared_ptr<const GqClassDesc> superClass;
    std::uint8_t flags = 0;
};

struct GqObject {
    std::string className;
    // Custom data of the object's classes in stream order, top-most superclass first.
    std::vector<GqValuePtr> annotations;
    // All levels merged; a subclass's field replaces a superclass's of the same name.
    std::map<std::string, GqValuePtr> fields;
};

class GqValue {
public:
    using Content = std::variant<std::monostate, double, std::string, GqObject, std::shared_ptr<const GqClassDesc>>;

    GqValue() = default;
    explicit GqValue(Content content) : content_(std::move(content)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(content_); }
    const double* number() const { return std::get_if<double>(&content_); }
    const std::string* string() const { return std::get_if<std::string>(&content_); }
    const GqObject* object() const { return std::get_if<GqObject>(&content_); }
    const GqClassDesc* class_desc() const {
        auto held = std::get_if<std::shared_ptr<const GqClassDesc>>(&content_);
        return held ? held->get() : nullptr;
    }
    std::shared_ptr<const GqClassDesc> shared_class_desc() const {
        auto held = std::get_if<std::shared_ptr<const GqClassDesc>>(&content_);
        return held ? *held : nullptr;
    }

private:
    Content content_;
};

// Field access by name. The raw value, or null when `value` is not an Object
// or has no such field.
const GqValue* gq_field(const GqValue& value, std::string_view name);
// The text of a String field.
const std::string* gq_string_field(const GqValue& value, std::string_view name);
// The value of a finite Number field.
std::optional<double> gq_number_field(const GqValue& value, std::string_view name);
// The class name of an Object, or null.
const std::string* gq_class_name(const GqValue& value);

// Reads exactly `count` bytes into `out`, or answers the source's error text
// (end of stream, time-out, reset).
using GqByteSource = std::function<Status(std::uint8_t* out, std::size_t count)>;

// The state of one connection's input.
struct GqStreamReader {
    explicit GqStreamReader(GqByteSource source) : input(std::move(source)) {}

    std::vector<GqValuePtr> handles;
    GqByteSource input;
    std::uint64_t bytesSinceReset = 0;
    std::uint64_t contentsThisObject = 0;
    // Estimated bytes of memory held for values read since the last reset.
    std::uint64_t memorySinceReset = 0;
};

// Counts `bytes` of memory against the reader's budget; "GQ memory limit" beyond it.
Status gq_charge_memory(GqStreamReader& reader, std::uint64_t bytes);

// Reads `n` bytes, counting them against the per-read and between-resets limits.
Result<std::vector<std::uint8_t>> gq_check_stream_limit(GqStreamReader& reader, std::size_t n);
// Reads the 4-byte stream header; "Invalid GQ stream header" unless AC ED 00 05.
Status gq_read_stream_header(GqStreamReader& reader);
// Reads the next top-level content, taking the resets before it.
Result<GqValuePtr> gq_skip_stream_resets(GqStreamReader& reader);
// Reads one content whose token byte was already consumed.
Result<GqValuePtr> gq_read_content(GqStreamReader& reader, std::uint8_t token, int depth);
// Reads the class data of one object (all levels) into `annotations` and `fields`.
Status gq_read_class_fields(GqStreamReader& reader, const GqClassDesc& desc, int depth,
                            std::vector<GqValuePtr>& annotations, std::map<std::string, GqValuePtr>& fields);
// Reads contents up to TC_ENDBLOCKDATA, skipping data blocks.
Result<std::vector<GqValuePtr>> gq_read_collection(GqStreamReader& reader, int depth);
Result<std::string> gq_read_string(GqStreamReader& reader);
Result<GqValuePtr> gq_new_handle(GqStreamReader& reader, GqValuePtr value);

// Whether `name` is one of the class names a station packet may carry.
bool gq_class_allowed(std::string_view name);

// Writers.
struct GqWriteField {
    char typeCode = 0;
    std::string name;
    // The field's class name in JVM form ("Lpkg/Name;"), for 'L' and '[' fields.
    std::string className;
};
// Appends a new object of a new class (flags 2, serial version 0, no superclass);
// the caller appends the field values.
void write_gq_class_object(std::string& buffer, std::string_view class_name, const std::vector<GqWriteField>& fields);
std::string write_stations_request_packet();
std::string write_heartbeat_packet();
// The stream header and the handshake asking for station data only.
std::string write_gq_handshake();

}  // namespace quorvel::stations
