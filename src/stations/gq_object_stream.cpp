/*
 * Parses a serialized stream by recursive descent and builds the few packets sent the other way. A
 * connection's input starts with gq_read_stream_header, after which each gq_skip_stream_resets
 * call yields one top-level value. Nested contents pass through gq_read_content, which picks a
 * reader by token. The GqStreamReader is the shared state: its handle table carries over from one
 * object to the next until a reset, and its counters bound bytes, contents and estimated memory.
 * The writers need no such state, because they define their classes in full inside the packet.
 */
#include "stations/gq_object_stream.hpp"
#include "support/utf8.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace quorvel::stations {
namespace {

constexpr std::uint8_t kTcNull = 0x70;
constexpr std::uint8_t kTcReference = 0x71;
constexpr std::uint8_t kTcClassDesc = 0x72;
constexpr std::uint8_t kTcObject = 0x73;
constexpr std::uint8_t kTcString = 0x74;
constexpr std::uint8_t kTcBlockData = 0x77;
constexpr std::uint8_t kTcEndBlockData = 0x78;
constexpr std::uint8_t kTcReset = 0x79;
constexpr std::uint8_t kTcBlockDataLong = 0x7A;
constexpr std::uint8_t kTcEnum = 0x7E;

constexpr std::uint8_t kFlagWriteMethod = 0x01;
constexpr std::uint8_t kFlagSerializable = 0x02;
constexpr std::uint8_t kFlagSerializableWithWriteMethod = 0x03;
constexpr std::uint8_t kFlagSerializableEnum = 0x12;

constexpr std::string_view kUuidClass = "java.util.UUID";

// Names are compared whole, and superclass descriptors go through the same check, so a listed
// class also needs its serializable superclasses listed. That is why java.lang.Enum stands beside
// InputType. The list restricts reading only; the writers use names that are not in it.
constexpr std::array<std::string_view, 13> kGqAllowedClasses = {
    "java.lang.Enum",
    "java.util.UUID",
    "java.util.CollSer",
    "java.util.ArrayList",
    "java.util.LinkedList",
    "net.globalquake.utils.InputType",
    "net.globalquake.api.data.station.StationInfoData",
    "net.globalquake.api.packets.system.HeartbeatPacket",
    "net.globalquake.api.packets.system.TerminationPacket",
    "net.globalquake.api.data.station.StationIntensityData",
    "net.globalquake.api.packets.station.StationsInfoPacket",
    "net.globalquake.api.packets.station.StationsIntensityPacket",
    "net.globalquake.api.packets.system.HandshakeSuccessfulPacket",
};

// What keeping one value costs: the value, the shared block around it and the
// allocator's own bookkeeping.
constexpr std::uint64_t kValueCost = sizeof(GqValue) + 48;
// One entry of an object's field map: the tree node, its name and value pointer.
constexpr std::uint64_t kFieldCost = sizeof(std::pair<const std::string, GqValuePtr>) + 48;
// One pointer slot of a growing vector (up to twice its size while it grows).
constexpr std::uint64_t kSlotCost = 2 * sizeof(GqValuePtr);

// Heap bytes a text keeps beyond its own object (none for short texts).
std::uint64_t text_cost(const std::string& text) { return text.size() > 15 ? text.size() + 1 : 0; }

// Counts one value about to be made, `extra` bytes of its own beyond it.
Status gq_charge_value(GqStreamReader& reader, std::uint64_t extra = 0) {
    return gq_charge_memory(reader, kValueCost + extra);
}

// A fresh value each time: nothing static outlives a reader that a client thread
// still runs while the program exits.
Result<GqValuePtr> gq_null_value(GqStreamReader& reader) {
    if (auto charged = gq_charge_value(reader); !charged) return std::move(charged).take_error();
    return std::make_shared<const GqValue>();
}

// Shifts each byte in from the right, so 01 2C gives (1 << 8) | 0x2C = 300. Widths up to 8 fit; a
// longer input would push its first bytes out of the result.
std::uint64_t gq_big_endian(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

Result<std::uint64_t> gq_read_unsigned(GqStreamReader& reader, std::size_t width) {
    auto bytes = gq_check_stream_limit(reader, width);
    if (!bytes) return std::move(bytes).take_error();
    return gq_big_endian(*bytes);
}

Result<std::uint8_t> gq_read_token(GqStreamReader& reader) {
    auto value = gq_read_unsigned(reader, 1);
    if (!value) return std::move(value).take_error();
    return static_cast<std::uint8_t>(*value);
}

// The buffer holds sixteen digits and the terminator. Leading zeros are kept, so 255 becomes
// "00000000000000ff" and every result has the same length.
std::string gq_hex16(std::uint64_t bits) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// A null content succeeds with an empty pointer, and the caller decides what that means: the end
// of the superclass chain, or an error for an object or enum. A reference to a descriptor still
// being read finds its Null placeholder and also comes back empty, so a superclass chain cannot
// loop.
Result<std::shared_ptr<const GqClassDesc>> gq_read_class_desc_reference(GqStreamReader& reader, int depth) {
    auto token = gq_read_token(reader);
    if (!token) return std::move(token).take_error();
    auto value = gq_read_content(reader, *token, depth);
    if (!value) return std::move(value).take_error();
    if ((*value)->is_null()) return std::shared_ptr<const GqClassDesc>();
    auto desc = (*value)->shared_class_desc();
    if (!desc) return fail(kGqInvalidClassDesc);
    return desc;
}

// Handle 0x7E0003 means position 3 in the table. The lower bound must be tested before the
// subtraction, which is unsigned and would wrap to a huge position.
Result<GqValuePtr> gq_read_reference(GqStreamReader& reader) {
    auto handle = gq_read_unsigned(reader, 4);
    if (!handle) return std::move(handle).take_error();
    if (*handle < kGqBaseHandle) return fail(kGqInvalidReference);
    const std::uint64_t position = *handle - kGqBaseHandle;
    if (position >= reader.handles.size()) return fail(kGqUnknownReference);
    return reader.handles[position];
}

// String contents take a handle, unlike the class and field names that gq_read_string reads
// directly. The charge uses the size of the converted text, which is what is kept.
Result<GqValuePtr> gq_read_new_string(GqStreamReader& reader) {
    auto text = gq_read_string(reader);
    if (!text) return std::move(text).take_error();
    if (auto charged = gq_charge_value(reader, text_cost(*text)); !charged) return std::move(charged).take_error();
    return gq_new_handle(reader, std::make_shared<const GqValue>(GqValue::Content(std::move(text).value())));
}

// The class name given after an object or array field type: a String, dropped.
Status gq_read_field_class_name(GqStreamReader& reader, int depth) {
    // The name goes through gq_read_content although it is dropped, because a new string here
    // occupies a handle and skipping it would shift every later reference. It may also be a
    // reference to an earlier string.
    auto token = gq_read_token(reader);
    if (!token) return std::move(token).take_error();
    auto name = gq_read_content(reader, *token, depth);
    if (!name) return std::move(name).take_error();
    if (!(*name)->string()) return fail(kGqInvalidFieldType);
    return {};
}

Result<GqValuePtr> gq_read_class_desc(GqStreamReader& reader, int depth) {
    auto name = gq_read_string(reader);
    if (!name) return std::move(name).take_error();
    // Rejecting the name here stops before a handle is assigned or any field is read.
    if (!gq_class_allowed(*name)) return fail(kGqClassRejected);
    // The serial version is consumed to keep the position in the stream but is not compared with
    // anything.
    if (auto uid = gq_check_stream_limit(reader, 8); !uid) return std::move(uid).take_error();
    auto null = gq_null_value(reader);
    if (!null) return null;
    // The handle must be taken before the nested contents, since they take the following ones: if
    // this descriptor gets 0x7E0000, the first new field class name gets 0x7E0001.
    auto placeholder = gq_new_handle(reader, std::move(null).value());
    if (!placeholder) return placeholder;
    // An index is kept rather than a reference into the table, because nested reads append to the
    // vector and may move its storage.
    const std::size_t slot = reader.handles.size() - 1;

    auto desc = std::make_shared<GqClassDesc>();
    desc->name = std::move(name).value();
    auto flags = gq_read_unsigned(reader, 1);
    if (!flags) return std::move(flags).take_error();
    // The whole byte must match one of the three known combinations, so any other bit set fails
    // here instead of changing how the object data would have to be read.
    if (*flags != kFlagSerializable && *flags != kFlagSerializableWithWriteMethod && *flags != kFlagSerializableEnum) {
        return fail(kGqUnsupportedFlags);
    }
    desc->flags = static_cast<std::uint8_t>(*flags);

    auto count = gq_read_unsigned(reader, 2);
    if (!count) return std::move(count).take_error();
    if (*count > kGqMaxClassFields) return fail(kGqTooManyFields);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto type = gq_read_unsigned(reader, 1);
        if (!type) return std::move(type).take_error();
        auto field_name = gq_read_string(reader);
        if (!field_name) return std::move(field_name).take_error();
        const char type_code = static_cast<char>(*type);
        if (type_code == '[' || type_code == 'L') {
            if (auto named = gq_read_field_class_name(reader, depth + 1); !named) return std::move(named).take_error();
        }
        // Field descriptions are charged one by one as they are kept; the charge at the end of
        // this method adds only the descriptor itself and its name.
        if (auto charged = gq_charge_memory(reader, sizeof(GqFieldDesc) + text_cost(*field_name)); !charged) {
            return std::move(charged).take_error();
        }
        desc->fields.push_back({type_code, std::move(field_name).value()});
    }

    // The end marker has to be consumed even when there are no annotations. Block data is skipped
    // inside gq_read_collection, so only actual contents make this list non-empty.
    auto annotations = gq_read_collection(reader, depth + 1);
    if (!annotations) return std::move(annotations).take_error();
    if (!annotations->empty()) return fail(kGqUnexpectedClassAnnotations);
    // Each superclass descriptor is read one level deeper than its subclass, so the depth limit in
    // gq_read_content also bounds the length of the chain.
    auto super_class = gq_read_class_desc_reference(reader, depth + 1);
    if (!super_class) return std::move(super_class).take_error();
    desc->superClass = std::move(super_class).value();

    // The slot gets a new value; the placeholder others may hold stays Null.
    if (auto charged = gq_charge_value(reader, sizeof(GqClassDesc) + 48 + text_cost(desc->name)); !charged) {
        return std::move(charged).take_error();
    }
    auto value = std::make_shared<const GqValue>(GqValue::Content(std::shared_ptr<const GqClassDesc>(std::move(desc))));
    reader.handles[slot] = value;
    return GqValuePtr(value);
}

// The descriptor is read first, then the object's handle is taken, then the field data follows;
// handles are numbered in that order. A field that refers back to its own object gets the Null
// placeholder, so the finished values never form a cycle of shared pointers that would keep itself
// alive.
Result<GqValuePtr> gq_read_object(GqStreamReader& reader, int depth) {
    auto desc = gq_read_class_desc_reference(reader, depth + 1);
    if (!desc) return std::move(desc).take_error();
    if (!*desc) return fail(kGqMissingClass);
    auto null = gq_null_value(reader);
    if (!null) return null;
    auto placeholder = gq_new_handle(reader, std::move(null).value());
    if (!placeholder) return placeholder;
    const std::size_t slot = reader.handles.size() - 1;

    GqObject object;
    object.className = (*desc)->name;
    // The fields and annotations are gathered in a local object and published only when complete,
    // because values are immutable once shared.
    if (auto read = gq_read_class_fields(reader, **desc, depth + 1, object.annotations, object.fields); !read) {
        return std::move(read).take_error();
    }
    if (auto charged = gq_charge_value(reader, text_cost(object.className)); !charged) {
        return std::move(charged).take_error();
    }
    auto value = std::make_shared<const GqValue>(GqValue::Content(std::move(object)));
    reader.handles[slot] = value;
    return GqValuePtr(value);
}

// An enum is represented by its constant's content alone; the class is checked but not kept. The
// constant is read after the enum's handle is taken and a new string takes its own, so with the
// enum in slot 5 and its name in slot 6, both slots end up with the same value.
Result<GqValuePtr> gq_read_enum(GqStreamReader& reader, int depth) {
    auto desc = gq_read_class_desc_reference(reader, depth + 1);
    if (!desc) return std::move(desc).take_error();
    if (!*desc) return fail(kGqMissingEnumClass);
    auto null = gq_null_value(reader);
    if (!null) return null;
    auto placeholder = gq_new_handle(reader, std::move(null).value());
    if (!placeholder) return placeholder;
    const std::size_t slot = reader.handles.size() - 1;
    auto token = gq_read_token(reader);
    if (!token) return std::move(token).take_error();
    auto constant = gq_read_content(reader, *token, depth + 1);
    if (!constant) return constant;
    reader.handles[slot] = *constant;
    return constant;
}

Result<GqValuePtr> gq_read_field_value(GqStreamReader& reader, char type_code, bool in_uuid, int depth) {
    // A primitive value (a number, or the text of a UUID half) is counted here.
    if (type_code != 'L' && type_code != '[') {
        // The 17 bytes are the sixteen hex digits of a UUID half plus the terminator; plain
        // numbers are charged the same amount. Object and array fields are left out because the
        // readers behind gq_read_content charge for what they create.
        if (auto charged = gq_charge_value(reader, 17); !charged) return std::move(charged).take_error();
    }
    const auto number = [](double value) { return std::make_shared<const GqValue>(GqValue::Content(value)); };
    switch (type_code) {
        case 'B':
        case 'Z': {
            auto raw = gq_read_unsigned(reader, 1);
            if (!raw) return std::move(raw).take_error();
            return number(static_cast<double>(*raw));
        }
        case 'C': {
            auto raw = gq_read_unsigned(reader, 2);
            if (!raw) return std::move(raw).take_error();
            return number(static_cast<double>(*raw));
        }
        case 'S': {
            auto raw = gq_read_unsigned(reader, 2);
            if (!raw) return std::move(raw).take_error();
            // Narrowing to 16 bits first restores the sign: FF FE is read as 65534 and becomes -2.
            // The 'I' and 'J' cases do the same at their own widths.
            return number(static_cast<double>(static_cast<std::int16_t>(*raw)));
        }
        case 'I': {
            auto raw = gq_read_unsigned(reader, 4);
            if (!raw) return std::move(raw).take_error();
            return number(static_cast<double>(static_cast<std::int32_t>(*raw)));
        }
        case 'J': {
            auto raw = gq_read_unsigned(reader, 8);
            if (!raw) return std::move(raw).take_error();
            // A double holds integers exactly only up to 2^53, so a UUID half kept as a number
            // could lose its low bits. The text form keeps all 64.
            if (in_uuid) return std::make_shared<const GqValue>(GqValue::Content(gq_hex16(*raw)));
            return number(static_cast<double>(static_cast<std::int64_t>(*raw)));
        }
        case 'F': {
            auto raw = gq_read_unsigned(reader, 4);
            if (!raw) return std::move(raw).take_error();
            // The bits are reinterpreted, not converted: 3F C0 00 00 becomes 1.5. The cast to 32
            // bits is needed because bit_cast requires equal sizes.
            return number(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*raw))));
        }
        case 'D': {
            auto raw = gq_read_unsigned(reader, 8);
            if (!raw) return std::move(raw).take_error();
            return number(std::bit_cast<double>(*raw));
        }
        case 'L':
        case '[': {
            auto token = gq_read_token(reader);
            if (!token) return std::move(token).take_error();
            // The depth is passed on unchanged because gq_read_class_fields has already added a
            // level. gq_read_content handles no array token, so a '[' field holding an actual
            // array fails there.
            return gq_read_content(reader, *token, depth);
        }
        default:
            return fail(kGqUnsupportedField);
    }
}

}  // namespace

// The returned pointer belongs to the object's field map, so it is valid only while the caller
// keeps the enclosing value alive.
const GqValue* gq_field(const GqValue& value, std::string_view name) {
    const GqObject* object = value.object();
    if (!object) return nullptr;
    auto found = object->fields.find(std::string(name));
    return found == object->fields.end() ? nullptr : found->second.get();
}

// A missing field and a field of another type both give null.
const std::string* gq_string_field(const GqValue& value, std::string_view name) {
    const GqValue* field = gq_field(value, name);
    return field ? field->string() : nullptr;
}

// NaN and infinities are treated like a missing field, so callers can calculate with the result
// without testing it again.
std::optional<double> gq_number_field(const GqValue& value, std::string_view name) {
    const GqValue* field = gq_field(value, name);
    const double* number = field ? field->number() : nullptr;
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number;
}

const std::string* gq_class_name(const GqValue& value) {
    const GqObject* object = value.object();
    return object ? &object->className : nullptr;
}

bool gq_class_allowed(std::string_view name) {
    for (std::string_view allowed : kGqAllowedClasses) {
        if (allowed == name) return true;
    }
    return false;
}

// Bytes enter the reader only through here, which keeps the count complete. Both limits are tested
// before the buffer is allocated, so an oversized length costs no memory. Exactly 33,554,432 bytes
// between resets are accepted and one more fails. A zero length succeeds without calling the
// source.
Result<std::vector<std::uint8_t>> gq_check_stream_limit(GqStreamReader& reader, std::size_t n) {
    reader.bytesSinceReset += n;
    if (n > kGqMaxReadBytes || reader.bytesSinceReset > kGqMaxBytesBetweenResets) return fail(kGqStreamByteLimit);
    std::vector<std::uint8_t> bytes(n);
    if (n > 0) {
        if (auto read = reader.input(bytes.data(), n); !read) return std::move(read).take_error();
    }
    return bytes;
}

// Charges are never given back when a value is dropped; only a stream reset returns the count to
// zero. The total is therefore an upper-side estimate, and callers should charge before they
// store.
Status gq_charge_memory(GqStreamReader& reader, std::uint64_t bytes) {
    reader.memorySinceReset += bytes;
    if (reader.memorySinceReset > kGqMemoryBudget) return fail(kGqMemoryLimit);
    return {};
}

// Must run once, before the first gq_skip_stream_resets; otherwise the leading AC would be taken
// for a token and refused.
Status gq_read_stream_header(GqStreamReader& reader) {
    auto header = gq_check_stream_limit(reader, 4);
    if (!header) return std::move(header).take_error();
    if (*header != std::vector<std::uint8_t>{0xAC, 0xED, 0x00, 0x05}) return fail(kGqInvalidStreamHeader);
    return {};
}

Result<GqValuePtr> gq_skip_stream_resets(GqStreamReader& reader) {
    // The content count is per top-level object, whereas the handles, byte count and memory count
    // continue, since a later object may refer to earlier descriptors.
    reader.contentsThisObject = 0;
    int resets = 0;
    for (;;) {
        auto token = gq_read_token(reader);
        if (!token) return std::move(token).take_error();
        if (*token != kTcReset) return gq_read_content(reader, *token, 0);
        // Each reset zeroes the byte count, so a run of resets would never reach the byte limit
        // and needs its own bound. The 1024th in a row is accepted, the 1025th fails.
        if (++resets > kGqMaxConsecutiveResets) return fail(kGqTooManyResets);
        // Values already handed out survive this, because their holders share ownership. The
        // memory count can restart since the table lets go of its values here.
        reader.handles.clear();
        reader.bytesSinceReset = 0;
        reader.memorySinceReset = 0;
    }
}

// Counts and bounds every content, nested or not, so depth 24 still passes and 25 fails. A reset
// token falls to the default case on purpose of the table: readers further up hold slot indexes
// into it, which clearing it midway would invalidate.
Result<GqValuePtr> gq_read_content(GqStreamReader& reader, std::uint8_t token, int depth) {
    reader.contentsThisObject += 1;
    if (depth > kGqMaxDepth || reader.contentsThisObject > kGqMaxContentsPerObject) return fail(kGqObjectLimit);
    switch (token) {
        case kTcNull:
            return gq_null_value(reader);
        case kTcReference:
            return gq_read_reference(reader);
        case kTcClassDesc:
            return gq_read_class_desc(reader, depth);
        case kTcObject:
            return gq_read_object(reader, depth);
        case kTcString:
            return gq_read_new_string(reader);
        case kTcEnum:
            return gq_read_enum(reader, depth);
        default:
            return fail(kGqUnsupportedToken);
    }
}

Status gq_read_class_fields(GqStreamReader& reader, const GqClassDesc& desc, int depth,
                            std::vector<GqValuePtr>& annotations, std::map<std::string, GqValuePtr>& fields) {
    if (depth > kGqMaxDepth) return fail(kGqHierarchyLimit);
    // The superclass is read first because its data comes first in the stream. For A extending B
    // the order is B's fields, B's custom data, A's fields, A's custom data.
    if (desc.superClass) {
        if (auto read = gq_read_class_fields(reader, *desc.superClass, depth + 1, annotations, fields); !read) {
            return read;
        }
    }
    // Decided per level, so only fields declared by the UUID class itself turn into hex text.
    const bool in_uuid = desc.name == kUuidClass;
    for (const auto& field : desc.fields) {
        auto value = gq_read_field_value(reader, field.typeCode, in_uuid, depth + 1);
        if (!value) return std::move(value).take_error();
        if (auto charged = gq_charge_memory(reader, kFieldCost + text_cost(field.name)); !charged) return charged;
        // Assignment rather than insertion lets a subclass field replace the inherited one. Both
        // were charged, which overstates the memory slightly.
        fields[field.name] = std::move(value).value();
    }
    // Tests only the low bit: flags 0x03 have custom data, while 0x02 and 0x12 do not. Reading it
    // for those would consume bytes of the next content.
    if (desc.flags & kFlagWriteMethod) {
        auto custom = gq_read_collection(reader, depth + 1);
        if (!custom) return std::move(custom).take_error();
        // gq_read_collection already charged for its own list; this covers the second set of
        // pointers in the object's annotations.
        if (auto charged = gq_charge_memory(reader, custom->size() * kSlotCost); !charged) return charged;
        annotations.insert(annotations.end(), custom->begin(), custom->end());
    }
    return {};
}

// Loops until the end marker, which is consumed and not stored. Skipped blocks count as items too,
// so a stream of empty blocks also ends at the limit: 16,000 items pass and the next fails.
Result<std::vector<GqValuePtr>> gq_read_collection(GqStreamReader& reader, int depth) {
    std::vector<GqValuePtr> contents;
    std::size_t items = 0;
    for (;;) {
        auto token = gq_read_token(reader);
        if (!token) return std::move(token).take_error();
        if (*token == kTcEndBlockData) return contents;
        if (*token == kTcBlockData || *token == kTcBlockDataLong) {
            auto length = gq_read_unsigned(reader, *token == kTcBlockData ? 1 : 4);
            if (!length) return std::move(length).take_error();
            if (*length > kGqMaxReadBytes) return fail(kGqStreamByteLimit);
            // Block bytes are read and discarded, so they count towards the byte limit but not
            // towards the kept memory.
            if (auto skipped = gq_check_stream_limit(reader, static_cast<std::size_t>(*length)); !skipped) {
                return std::move(skipped).take_error();
            }
        } else {
            auto content = gq_read_content(reader, *token, depth + 1);
            if (!content) return std::move(content).take_error();
            if (auto charged = gq_charge_memory(reader, kSlotCost); !charged) return std::move(charged).take_error();
            contents.push_back(std::move(content).value());
        }
        if (++items > kGqMaxCollectionItems) return fail(kGqCollectionLimit);
    }
}

// The length counts encoded bytes, not characters. Two bytes could announce up to 65,535, but
// anything above 8192 is refused before the text is read.
Result<std::string> gq_read_string(GqStreamReader& reader) {
    auto length = gq_read_unsigned(reader, 2);
    if (!length) return std::move(length).take_error();
    if (*length > kGqMaxStringBytes) return fail(kGqStringLimit);
    auto bytes = gq_check_stream_limit(reader, static_cast<std::size_t>(*length));
    if (!bytes) return std::move(bytes).take_error();
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The new value's position is the table size before the push, so its handle on the wire is
// kGqBaseHandle plus that position. Callers that reserve a slot read it back as size minus one
// straight after this call, before anything else is added.
Result<GqValuePtr> gq_new_handle(GqStreamReader& reader, GqValuePtr value) {
    if (reader.handles.size() >= kGqMaxHandles) return fail(kGqReferenceLimit);
    if (auto charged = gq_charge_memory(reader, kSlotCost); !charged) return std::move(charged).take_error();
    reader.handles.push_back(value);
    return value;
}

namespace {

// Writes the high byte first, so 300 becomes 01 2C. Only the low 16 bits survive; texts and field
// counts must stay at or below 65,535.
void gq_put_u16(std::string& buffer, std::size_t value) {
    buffer.push_back(static_cast<char>((value >> 8) & 0xFF));
    buffer.push_back(static_cast<char>(value & 0xFF));
}

void gq_put_text(std::string& buffer, std::string_view text) {
    gq_put_u16(buffer, text.size());
    buffer.append(text);
}

// The leading reset empties the receiver's handle table, so the packet stands alone and repeated
// sends do not pile up handles there. With no fields, nothing has to follow the descriptor.
std::string gq_reset_then_object(std::string_view class_name) {
    std::string packet(1, static_cast<char>(kTcReset));
    write_gq_class_object(packet, class_name, {});
    return packet;
}

}  // namespace

// The field values must be appended in the order of `fields`, as the descriptor gives the reader
// their types and order. Flag 2 means no custom data, so no end marker follows the values.
void write_gq_class_object(std::string& buffer, std::string_view class_name, const std::vector<GqWriteField>& fields) {
    buffer.push_back(static_cast<char>(kTcObject));
    buffer.push_back(static_cast<char>(kTcClassDesc));
    gq_put_text(buffer, class_name);
    buffer.append(8, '\0');
    buffer.push_back(static_cast<char>(kFlagSerializable));
    gq_put_u16(buffer, fields.size());
    for (const auto& field : fields) {
        buffer.push_back(field.typeCode);
        gq_put_text(buffer, field.name);
        if (field.typeCode == 'L' || field.typeCode == '[') {
            // The field's class name is a full string content with its token, unlike the bare
            // class and field names.
            buffer.push_back(static_cast<char>(kTcString));
            gq_put_text(buffer, field.className);
        }
    }
    // The end marker closes an empty annotation list, and the null after it stands for the absent
    // superclass.
    buffer.push_back(static_cast<char>(kTcEndBlockData));
    buffer.push_back(static_cast<char>(kTcNull));
}

std::string write_stations_request_packet() {
    return gq_reset_then_object("net.globalquake.api.packets.station.StationsRequestPacket");
}

std::string write_heartbeat_packet() { return gq_reset_then_object("net.globalquake.api.packets.system.HeartbeatPacket"); }

std::string write_gq_handshake() {
    constexpr int kCompatVersion = 15;
    // Built from a character list because a plain string literal would end at the zero byte.
    std::string bytes{'\xAC', '\xED', '\x00', '\x05'};
    write_gq_class_object(bytes, "net.globalquake.api.packets.system.HandshakePacket",
                          {{'I', "compatVersion", {}},
                           {'L', "clientConfig", "Lnet/globalquake/api/data/system/ServerClientConfig;"}});
    // These four bytes are the big-endian value of compatVersion. The object written next is the
    // value of clientConfig, so its position directly after them matters.
    bytes.append({'\0', '\0', '\0', static_cast<char>(kCompatVersion)});
    write_gq_class_object(bytes, "net.globalquake.api.data.system.ServerClientConfig",
                          {{'Z', "earthquakeData", {}}, {'Z', "stationData", {}}});
    // One byte per boolean in declaration order: earthquakeData is 0 and stationData is 1.
    bytes.append({'\0', '\x01'});
    return bytes;
}

}  // namespace quorvel::stations
