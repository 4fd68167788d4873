// The GQ object-stream reader on streams built byte by byte: the accepted
// subset, every limit with its text, shared handles, and the packets written.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stations/gq_object_stream.hpp"

namespace quorvel::stations {
namespace {

// Builds stream bytes in the protocol's order (big-endian).
class StreamBytes {
public:
    // The wider integer writers all end here. The parameter type keeps only the low eight bits, so
    // callers need not mask what they pass.
    StreamBytes& byte(std::uint8_t value) {
        bytes_.push_back(static_cast<char>(value));
        return *this;
    }
    // The high part is left to byte() to narrow: 0x1FFFE writes FF FE and the bit above the
    // sixteenth is lost.
    StreamBytes& u16(std::uint32_t value) { return byte(value >> 8).byte(value & 0xFF); }
    StreamBytes& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    // The upper half goes first, so 0x1234 is written as 00 00 00 00 00 00 12 34.
    StreamBytes& u64(std::uint64_t value) { return u32(static_cast<std::uint32_t>(value >> 32)).u32(value & 0xFFFFFFFF); }
    // The length counts bytes, not characters, and no token precedes it, which is the form class
    // and field names take. Above 65,535 bytes the length would wrap while all the bytes were
    // still appended.
    StreamBytes& text(std::string_view value) {
        u16(static_cast<std::uint32_t>(value.size()));
        bytes_.append(value);
        return *this;
    }
    // Adds neither token nor length. Tests use it for runs of one-byte field values or null
    // tokens, and for block contents whose length they have already written.
    StreamBytes& raw(std::string_view value) {
        bytes_.append(value);
        return *this;
    }
    // A string as a content of its own: the token, then the text. Unlike a bare name it takes a
    // handle in the reader, which matters when a test works out later handle numbers.
    StreamBytes& string(std::string_view value) { return byte(0x74).text(value); }
    // A new class descriptor with no annotation and the given superclass bytes to follow.
    StreamBytes& class_desc(std::string_view name, std::uint8_t flags,
                            const std::vector<std::pair<char, std::string>>& fields) {
        // The order is fixed by the protocol: name, eight-byte serial version identifier, flags,
        // field count. The descriptor takes its handle before those of its field class names.
        byte(0x72).text(name).u64(0x1234).byte(flags).u16(static_cast<std::uint32_t>(fields.size()));
        // Only object and array fields carry a class name after their own name, and it is a full
        // string that takes a handle. A descriptor with two 'L' fields therefore uses three
        // handles, and one with only primitive fields uses one.
        for (const auto& [type, field] : fields) {
            byte(static_cast<std::uint8_t>(type)).text(field);
            if (type == 'L') string("Ljava/lang/Object;");
            if (type == '[') string("[I");
        }
        // Ends the class annotation but not the descriptor. The caller must go on with the
        // superclass, either 0x70 for none or another class_desc.
        return byte(0x78);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// A reader over fixed bytes; reading past the end fails like a closed socket.
struct MemoryReader {
    // Takes the bytes by value, so a test can pass a temporary string and the reader still has its
    // own copy to read from.
    explicit MemoryReader(std::string data) : bytes(std::move(data)) {}
    std::string bytes;
    std::size_t at = 0;
    // The callback captures this, so a MemoryReader has to stay where it was built; the callback
    // in a copy would go on reading from the original.
    GqStreamReader reader{[this](std::uint8_t* out, std::size_t count) -> Status {
        // The subtraction cannot wrap, because `at` only advances after this check has passed. A
        // request that is too long consumes nothing: with two bytes left, asking for four fails
        // and leaves `at` unchanged.
        if (bytes.size() - at < count) return fail("unexpected end of stream");
        std::memcpy(out, bytes.data() + at, count);
        at += count;
        return {};
    }};
};

// Starts at the first content, with no stream header, and with an empty handle table. The reader
// is gone when this returns, so tests that look at handles or counters build their own
// MemoryReader.
Result<GqValuePtr> read_one(const std::string& bytes) {
    MemoryReader input(bytes);
    return gq_skip_stream_resets(input.reader);
}

// A successful read gives "(read)", so a test that expects an error fails with a readable
// difference and error() is not called on a success.
std::string gq_stream_error_of(const std::string& bytes) {
    auto read = read_one(bytes);
    return read ? "(read)" : read.error();
}

const std::string kInfoData = "net.globalquake.api.data.station.StationInfoData";

TEST(GqObjectStream, TheStreamHeaderMustBeVersionFive) {
    // The explicit length is needed because the third byte is zero; the constructor without it
    // would stop there and keep two bytes.
    MemoryReader good(std::string("\xAC\xED\x00\x05", 4));
    EXPECT_TRUE(gq_read_stream_header(good.reader));
    // The four header bytes already count towards the byte total that is kept between resets.
    EXPECT_EQ(good.reader.bytesSinceReset, 4u);
    MemoryReader old(std::string("\xAC\xED\x00\x04", 4));
    EXPECT_EQ(gq_read_stream_header(old.reader).error(), "Invalid GQ stream header");
    MemoryReader short_input(std::string("\xAC\xED", 2));
    // The callback's own error comes through unchanged and is not turned into the invalid header
    // text, which is kept for bytes that arrived but were wrong.
    EXPECT_EQ(gq_read_stream_header(short_input.reader).error(), "unexpected end of stream");
}

TEST(GqObjectStream, AStationObjectReadsAllPrimitiveKindsAndItsSuperclassFirst) {
    StreamBytes s;
    s.byte(0x73)
        .class_desc(kInfoData, 0x02,
                    {{'B', "b"}, {'Z', "z"}, {'C', "c"}, {'S', "s"}, {'I', "i"}, {'J', "j"}, {'F', "f"}, {'D', "d"},
                     {'L', "network"}, {'L', "none"}})
        // Superclass: its fields come first in the data; the subclass's "i" replaces its own.
        .class_desc("java.lang.Enum", 0x02, {{'I', "i"}, {'I', "base"}})
        .byte(0x70);
    // The subclass descriptor comes first in the stream but the superclass values come first in
    // the data. The 111 read here for "i" is replaced later by the subclass's -2, while "base"
    // keeps its 7.
    s.u32(111).u32(7);                                     // superclass data: i, base
    // The values are in field order b, z, c, s, i, j. The same two bytes FF FE stand for both c
    // and s: the char is unsigned and gives 65534, the short is signed and gives -2.
    s.byte(0xFF).byte(1).u16(0xFFFE).u16(0xFFFE).u32(0xFFFFFFFE).u64(0xFFFFFFFFFFFFFFF0ull);
    s.u32(0x3FC00000);                                     // 1.5f
    s.u64(0x400C000000000000ull);                          // 3.5
    s.string("GE").byte(0x70);
    auto value = read_one(s.bytes());
    ASSERT_TRUE(value) << value.error();
    const GqObject* object = (*value)->object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->className, kInfoData);
    // A byte field is read as unsigned, so FF is 255 here and not the -1 that Java would show. The
    // other integers apart from char keep their sign.
    const std::vector<std::pair<std::string, double>> numbers = {
        {"b", 255}, {"z", 1}, {"c", 65534}, {"s", -2}, {"i", -2}, {"j", -16}, {"f", 1.5}, {"d", 3.5}, {"base", 7}};
    for (const auto& [name, expected] : numbers) {
        auto number = gq_number_field(**value, name);
        ASSERT_TRUE(number) << name;
        EXPECT_EQ(*number, expected) << name;
    }
    EXPECT_EQ(*gq_string_field(**value, "network"), "GE");
    // A null field is present and holds a null value, while a field that was not in the stream
    // gives no value at all, as the "missing" check below shows.
    EXPECT_TRUE(gq_field(**value, "none")->is_null());
    // The typed accessors do not convert: asking for a number as a string, or the reverse, gives
    // nothing.
    EXPECT_FALSE(gq_string_field(**value, "b"));
    EXPECT_FALSE(gq_number_field(**value, "network"));
    EXPECT_FALSE(gq_field(**value, "missing"));
}

TEST(GqObjectStream, UuidBitsBecomeSixteenHexDigits) {
    StreamBytes s;
    // The fields are declared least significant first, so the data below has the 1 before the
    // all-ones half. Looking each one up by name shows that the order in the stream does not
    // matter.
    s.byte(0x73).class_desc("java.util.UUID", 0x02, {{'J', "leastSigBits"}, {'J', "mostSigBits"}}).byte(0x70);
    s.u64(1).u64(~0ull);
    auto value = read_one(s.bytes());
    ASSERT_TRUE(value) << value.error();
    // Kept as text because a double has 53 significant bits and would round this value. The zero
    // padding in the other half matters too, since the halves are later joined into one identity.
    EXPECT_EQ(*gq_string_field(**value, "mostSigBits"), "ffffffffffffffff");
    EXPECT_EQ(*gq_string_field(**value, "leastSigBits"), "0000000000000001");
}

TEST(GqObjectStream, AListDeliversItsElementsAsAnnotationsSkippingBlockData) {
    StreamBytes s;
    // Flags 0x03 say that the class writes extra data after its fields, so contents follow until
    // the 0x78 that closes the object.
    s.byte(0x73).class_desc("java.util.ArrayList", 0x03, {{'I', "size"}}).byte(0x70);
    s.u32(3).byte(0x77).byte(4).u32(3);  // the size, then the capacity as block data
    // "size" is a primitive and has no class name string, so the list's descriptor is handle 0,
    // the list itself 1, and this element's descriptor 2. The references below rely on that.
    s.byte(0x73).class_desc(kInfoData, 0x02, {{'I', "index"}}).byte(0x70).u32(0);
    s.byte(0x73).byte(0x71).u32(kGqBaseHandle + 2).u32(1);  // same class by reference
    // The long form has a four-byte length where 0x77 has one byte. Placed between two elements,
    // it must be skipped without adding an element or a handle.
    s.byte(0x7A).u32(2).u16(0);                              // long block data
    s.byte(0x73).byte(0x71).u32(kGqBaseHandle + 2).u32(2);
    s.byte(0x78);
    auto value = read_one(s.bytes());
    ASSERT_TRUE(value) << value.error();
    const auto& elements = (*value)->object()->annotations;
    ASSERT_EQ(elements.size(), 3u);
    // The index values 0, 1 and 2 show that the elements keep their stream order and that neither
    // block left a gap.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*gq_number_field(*elements[i], "index"), i);
}

TEST(GqObjectStream, EnumsAreTheirConstantNameAndHandlesAreShared) {
    StreamBytes s;
    // An object whose two fields are an enum constant and a reference to that constant's name.
    s.byte(0x73).class_desc(kInfoData, 0x02, {{'L', "type"}, {'L', "again"}}).byte(0x70);
    // handles: 0 class desc, 1 and 2 the field class names, 3 the object
    s.byte(0x7E)
        .class_desc("net.globalquake.utils.InputType", 0x12, {})
        .class_desc("java.lang.Enum", 0x12, {})
        .byte(0x70);  // handles 4 (InputType), 5 (Enum), 6 the enum constant
    s.string("SEISMIC");  // handle 7
    s.byte(0x71).u32(kGqBaseHandle + 7);
    MemoryReader input(s.bytes());
    auto value = gq_skip_stream_resets(input.reader);
    ASSERT_TRUE(value) << value.error();
    // The enum does not become an object with fields; gq_string_field reads the constant's name
    // directly.
    EXPECT_EQ(*gq_string_field(**value, "type"), "SEISMIC");
    EXPECT_EQ(gq_field(**value, "type"), gq_field(**value, "again"));  // one shared value
    ASSERT_EQ(input.reader.handles.size(), 8u);
    // The enum's slot 6 and its name's slot 7 hold the same pointer, because "again" refers to 7
    // and equals "type". The slot numbers must still follow the stream, or later references would
    // find the wrong value.
    EXPECT_EQ(input.reader.handles[6].get(), gq_field(**value, "type"));
    EXPECT_EQ(input.reader.handles[3].get(), value->get());

    StreamBytes no_class;
    no_class.byte(0x7E).byte(0x70);
    EXPECT_EQ(gq_stream_error_of(no_class.bytes()), "Missing enum class");
}

TEST(GqObjectStream, AReferenceToTheObjectBeingReadIsNull) {
    StreamBytes s;
    // The descriptor takes handle 0 and the class name of "self" takes 1, so the object gets 2
    // before its fields are read. The reference therefore finds a slot that is taken but not yet
    // finished.
    s.byte(0x73).class_desc(kInfoData, 0x02, {{'L', "self"}}).byte(0x70);
    s.byte(0x71).u32(kGqBaseHandle + 2);  // handle 2 is the object itself
    MemoryReader input(s.bytes());
    auto value = gq_skip_stream_resets(input.reader);
    ASSERT_TRUE(value) << value.error();
    // With null here the object holds no shared pointer to itself, which would keep its use count
    // from ever reaching zero.
    EXPECT_TRUE(gq_field(**value, "self")->is_null());
    // The slot holds the finished object; the placeholder did not change into it.
    EXPECT_EQ(input.reader.handles[2].get(), value->get());
}

TEST(GqObjectStream, ResetsBeforeAContentAreBounded) {
    EXPECT_TRUE(read_one(std::string(1024, '\x79') + "\x70"));
    EXPECT_EQ(gq_stream_error_of(std::string(1025, '\x79') + "\x70"), "Too many consecutive stream resets");

    // Two contents in one stream: a string that takes handle 0, then a reset followed by a
    // reference to handle 0. The length is given because the bytes contain zeros.
    MemoryReader input(std::string("\x74\x00\x01x\x79\x71\x00\x7E\x00\x00", 10));
    ASSERT_TRUE(gq_skip_stream_resets(input.reader));
    // The reset has not been read yet, so the string is still in the table. The next call consumes
    // the reset before its content.
    EXPECT_EQ(input.reader.handles.size(), 1u);
    EXPECT_EQ(gq_skip_stream_resets(input.reader).error(), "Unknown reference");  // the reset emptied the table
}

TEST(GqObjectStream, MalformedAndRefusedInputGivesItsText) {
    const std::string station_prefix = [] {
        StreamBytes s;
        s.byte(0x73);
        return s.bytes();
    }();
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // Adds the null superclass, so the result is a complete descriptor and a case only has to put
    // 0x73 in front of it and any field data behind.
    auto desc = [](std::string_view name, std::uint8_t flags, const std::vector<std::pair<char, std::string>>& fields) {
        StreamBytes s;
        s.class_desc(name, flags, fields).byte(0x70);
        return s.bytes();
    };
    // Several streams stop right after the refused token. A reader that looked further would
    // report the unexpected end instead, so these texts also show that the decision is made on the
    // token alone. The two reference cases lie on either side of the first handle, 0x7E0000, and
    // differ in their text.
    std::vector<Case> cases = {
        {"reference to the first handle of a fresh stream", std::string("\x71\x00\x7E\x00\x00", 5), "Unknown reference"},
        {"reference below the first handle", std::string("\x71\x00\x7D\xFF\xFF", 5), "Invalid reference"},
        {"array", "\x75", "Unsupported GQ serialization token"},
        {"class object", "\x76", "Unsupported GQ serialization token"},
        {"long string", "\x7C", "Unsupported GQ serialization token"},
        {"block data at top level", "\x77", "Unsupported GQ serialization token"},
        {"byte outside the tokens", "\x10", "Unsupported GQ serialization token"},
        {"object without class", "\x73\x70", "Missing class"},
        {"object whose class is a string", StreamBytes().byte(0x73).string("x").bytes(), "Invalid GQ class descriptor"},
        {"flags 6", "\x73" + desc(kInfoData, 0x06, {}), "Unsupported serialization flags"},
        {"class annotation", StreamBytes().byte(0x73).byte(0x72).text(kInfoData).u64(0).byte(2).u16(0).string("x").byte(0x78).bytes(),
         "Unexpected class annotations"},
        {"field class name that is not a string",
         StreamBytes().byte(0x73).byte(0x72).text(kInfoData).u64(0).byte(2).u16(1).byte('L').text("f").byte(0x70).bytes(),
         "Invalid field type"},
        {"unknown field type", "\x73" + desc(kInfoData, 0x02, {{'Q', "q"}}), "Unsupported GQ field"},
        {"array field holding an array", "\x73" + desc(kInfoData, 0x02, {{'[', "a"}}) + "\x75",
         "Unsupported GQ serialization token"},
        {"truncated", "\x73" + desc(kInfoData, 0x02, {{'I', "i"}}) + std::string("\x00", 1), "unexpected end of stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(gq_stream_error_of(c.bytes), c.error) << c.name;

    // A hash map is refused before its serial version identifier is read.
    MemoryReader map(StreamBytes().byte(0x73).byte(0x72).text("java.util.HashMap").bytes());
    EXPECT_EQ(gq_skip_stream_resets(map.reader).error(), "Non-station GQ class rejected");
    // The whole input was consumed and the error is not the unexpected end, so the refusal comes
    // after the name and before the next eight bytes are asked for.
    EXPECT_EQ(map.at, map.bytes.size());
    EXPECT_FALSE(gq_class_allowed("java.util.HashMap"));
    // The next two classes share a package and only one is accepted, so a matching package prefix
    // is not enough.
    EXPECT_TRUE(gq_class_allowed("net.globalquake.api.packets.system.HandshakeSuccessfulPacket"));
    EXPECT_FALSE(gq_class_allowed("net.globalquake.api.packets.system.HandshakePacket"));
}

TEST(GqObjectStream, FlagsAndFieldCountsAtTheirBounds) {
    std::vector<std::pair<char, std::string>> fields;
    // Byte fields take one byte of data each and no class name, so 24 bytes of data complete the
    // object.
    for (int i = 0; i < 24; ++i) fields.push_back({'B', "f" + std::to_string(i)});
    StreamBytes full;
    full.byte(0x73).class_desc(kInfoData, 0x02, fields).byte(0x70).raw(std::string(24, '\x01'));
    auto read = read_one(full.bytes());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)->object()->fields.size(), 24u);
    fields.push_back({'B', "f24"});
    StreamBytes over;
    // Neither a superclass nor data follows, so the count has to be refused while the descriptor
    // is being read.
    over.byte(0x73).class_desc(kInfoData, 0x02, fields);
    EXPECT_EQ(gq_stream_error_of(over.bytes()), "Too many GQ fields");

    // Serializable, serializable with extra written data, and serializable enum. The stream is a
    // bare descriptor with no object around it, which the reader also accepts as a content.
    for (std::uint8_t flags : {0x02, 0x03, 0x12}) {
        StreamBytes s;
        s.byte(0x72).text(kInfoData).u64(0).byte(flags).u16(0).byte(0x78).byte(0x70);
        EXPECT_TRUE(read_one(s.bytes())) << int(flags);
    }
}

TEST(GqObjectStream, StringsAreBoundedAndDecodedWithReplacements) {
    // The limit is inclusive and applies to the encoded length.
    EXPECT_EQ((*read_one(StreamBytes().string(std::string(8192, 'a')).bytes()))->string()->size(), 8192u);
    EXPECT_EQ(gq_stream_error_of(StreamBytes().string(std::string(8193, 'a')).bytes()), "GQ string limit");
    // Java's encoded NUL (C0 80), a lone surrogate, a cut sequence, then valid text.
    auto odd = read_one(StreamBytes().string("a\xC0\x80" "b\xED\xA0\x80" "c\xE2\x82" "d\xE4\xB8\xAD").bytes());
    ASSERT_TRUE(odd);
    // C0 80 gives two replacements and ED A0 80 gives three, one for each byte, because no byte
    // there begins a valid sequence. E2 82 is a valid beginning cut short by "d", so both bytes
    // give a single replacement. The input literal is split because b, c and d would otherwise be
    // taken as more hex digits.
    EXPECT_EQ(*(*odd)->string(), "a\uFFFD\uFFFD" "b\uFFFD\uFFFD\uFFFD" "c\uFFFD" "d\u4E2D");
}

// An object whose single field holds the next object, `nested` levels deep.
std::string object_chain(int nested) {
    StreamBytes s;
    s.byte(0x73).class_desc(kInfoData, 0x02, {{'L', "next"}}).byte(0x70);
    // Each object's only field value is the next object, so writing them one after another nests
    // them. All reuse the class at handle 0, and the closing 0x70 is the innermost "next".
    for (int i = 0; i < nested; ++i) s.byte(0x73).byte(0x71).u32(kGqBaseHandle);
    s.byte(0x70);
    return s.bytes();
}

TEST(GqObjectStream, NestingDepthIsBounded) {
    auto eleven = read_one(object_chain(11));
    ASSERT_TRUE(eleven) << eleven.error();
    // With the outer object, eleven nested ones make twelve, which pass, and the thirteenth is
    // refused. The text is the same as for too many contents.
    EXPECT_EQ(gq_stream_error_of(object_chain(12)), "GQ object limit");
}

TEST(GqObjectStream, CollectionsAndContentCountsAreBounded) {
    auto list_of_nulls = [](std::size_t count) {
        StreamBytes s;
        s.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70);
        // The nulls are one byte each and count as elements even though they hold nothing.
        s.raw(std::string(count, '\x70')).byte(0x78);
        return s.bytes();
    };
    auto full = read_one(list_of_nulls(16000));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->object()->annotations.size(), 16000u);
    EXPECT_EQ(gq_stream_error_of(list_of_nulls(16001)), "GQ collection limit");

    // Seven lists of 15,000 nulls nested in one object's fields pass 100,000 contents.
    StreamBytes s;
    std::vector<std::pair<char, std::string>> fields;
    // These seven fields fix the handle used below: the outer descriptor is 0, the class names 1
    // to 7, the outer object 8, and the first list's descriptor 9.
    for (int i = 0; i < 7; ++i) fields.push_back({'L', "l" + std::to_string(i)});
    s.byte(0x73).class_desc(kInfoData, 0x02, fields).byte(0x70);
    s.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70).raw(std::string(15000, '\x70')).byte(0x78);
    for (int i = 1; i < 7; ++i) {
        // Each list stays under the 16,000 element limit, so only the running total can fail: six
        // lists bring 90,000 nulls and the seventh takes it to 105,000.
        s.byte(0x73).byte(0x71).u32(kGqBaseHandle + 9).raw(std::string(15000, '\x70')).byte(0x78);
    }
    EXPECT_EQ(gq_stream_error_of(s.bytes()), "GQ object limit");
}

TEST(GqObjectStream, ByteTotalsAndHandleCountsAreBounded) {
    // One block longer than a single read may be.
    StreamBytes big;
    // No block bytes follow the length, so the refusal must come from the length itself and not
    // from trying to read the block.
    big.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70).byte(0x7A).u32(1'000'001);
    EXPECT_EQ(gq_stream_error_of(big.bytes()), "GQ stream byte limit");

    // 34 blocks of 1,000,000 bytes pass the total between resets.
    StreamBytes many;
    many.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70);
    for (int i = 0; i < 34; ++i) many.byte(0x7A).u32(1'000'000).raw(std::string(1'000'000, '\0'));
    many.byte(0x78);
    EXPECT_EQ(gq_stream_error_of(many.bytes()), "GQ stream byte limit");

    // Twelve lists of 15,000 strings fill most of the handle table; it takes 200,000.
    StreamBytes strings;
    for (int i = 0; i < 12; ++i) {
        // The descriptor is written in full for every list, so each list uses 15,002 handles: its
        // class, itself and its strings. Empty strings take a handle like others.
        strings.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70);
        for (int j = 0; j < 15000; ++j) strings.string("");
        strings.byte(0x78);
    }
    MemoryReader input(strings.bytes());
    for (int i = 0; i < 12; ++i) {
        auto list = gq_skip_stream_resets(input.reader);
        ASSERT_TRUE(list) << list.error();
    }
    EXPECT_EQ(input.reader.handles.size(), 12u * 15002u);
    // The lists leave 180,024 handles in use. The remaining 19,976 are added directly, which is
    // quicker than streaming them, and the next one must fail.
    for (std::size_t i = input.reader.handles.size(); i < kGqMaxHandles; ++i) {
        ASSERT_TRUE(gq_new_handle(input.reader, nullptr));
    }
    EXPECT_EQ(gq_new_handle(input.reader, nullptr).error(), "GQ reference limit");
}

// A list of `count` objects of one class whose fields are all one-byte booleans.
std::string list_of_flag_objects(std::size_t count, std::size_t fields) {
    // Boolean fields have no class name strings, so the element class is handle 2 whatever the
    // number of fields.
    std::vector<std::pair<char, std::string>> flags;
    for (std::size_t i = 0; i < fields; ++i) flags.push_back({'Z', "f" + std::to_string(i)});
    StreamBytes s;
    s.byte(0x73).class_desc("java.util.ArrayList", 0x03, {}).byte(0x70);
    s.byte(0x73).class_desc("net.globalquake.api.data.station.StationIntensityData", 0x02, flags).byte(0x70);
    s.raw(std::string(fields, '\1'));
    // Starts at 1 because the first object was written above together with its descriptor. The
    // count must therefore be at least 1.
    for (std::size_t i = 1; i < count; ++i) {
        s.byte(0x73).byte(0x71).u32(kGqBaseHandle + 2).raw(std::string(fields, '\1'));
    }
    s.byte(0x78);
    return s.bytes();
}

TEST(GqObjectStream, WhatTheReaderKeepsStaysWithinItsMemoryBudget) {
    // 16,000 objects of 24 flags: 30 bytes of stream each, within every count
    // limit, but each would keep kilobytes of values.
    MemoryReader dense(list_of_flag_objects(16'000, 24));
    auto refused = gq_skip_stream_resets(dense.reader);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "GQ memory limit");
    // The reader stops before the end of the input, so memory is checked while the objects are
    // read and not after the list is complete.
    EXPECT_LT(dense.at, 16'000u * 30u);
    // The total may pass the budget by what was added last, hence the small allowance.
    EXPECT_LE(dense.reader.memorySinceReset, kGqMemoryBudget + 4096);

    // A full intensity packet of three fields per station reads, packet after
    // packet, as long as each starts with a reset.
    StreamBytes packets;
    const std::string packet = list_of_flag_objects(16'000, 3);
    // Each packet numbers its handles from the start of an empty table. Without the reset, handle
    // 2 in the second packet would still mean the first packet's class.
    for (int i = 0; i < 3; ++i) packets.byte(0x79).raw(packet);
    MemoryReader normal(packets.bytes());
    for (int i = 0; i < 3; ++i) {
        auto list = gq_skip_stream_resets(normal.reader);
        ASSERT_TRUE(list) << list.error();
        EXPECT_EQ((*list)->object()->annotations.size(), 16'000u);
    }
    EXPECT_LT(normal.reader.memorySinceReset, kGqMemoryBudget / 2);
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // The characters are taken as unsigned because a negative char would give a negative index
    // into the digits.
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string ascii_hex(std::string_view text) { return hex(std::string(text)); }

TEST(GqObjectStream, PacketsAreWrittenByteForByte) {
    // The leading 79 resets the receiver's handle table, so the class can be written in full each
    // time. 32 hex is 50, the length of the class name; the eight zeros are the serial version
    // identifier, then come flags 2 and no fields.
    EXPECT_EQ(hex(write_heartbeat_packet()), "79 73 72 00 32 " + ascii_hex("net.globalquake.api.packets.system.HeartbeatPacket") +
                                                 " 00 00 00 00 00 00 00 00 02 00 00 78 70");
    EXPECT_EQ(hex(write_stations_request_packet()),
              "79 73 72 00 39 " + ascii_hex("net.globalquake.api.packets.station.StationsRequestPacket") +
                  " 00 00 00 00 00 00 00 00 02 00 00 78 70");
    // The handshake opens the stream, so it starts with the stream header and not a reset. The
    // fields are an int and an object. The data is 15 for compatVersion, then the nested
    // configuration, whose last two bytes say no earthquake data and yes to station data.
    const std::string expected = "AC ED 00 05 73 72 00 32 " + ascii_hex("net.globalquake.api.packets.system.HandshakePacket") +
                                 " 00 00 00 00 00 00 00 00 02 00 02 49 00 0D " + ascii_hex("compatVersion") +
                                 " 4C 00 0C " + ascii_hex("clientConfig") + " 74 00 34 " +
                                 ascii_hex("Lnet/globalquake/api/data/system/ServerClientConfig;") +
                                 " 78 70 00 00 00 0F 73 72 00 32 " +
                                 ascii_hex("net.globalquake.api.data.system.ServerClientConfig") +
                                 " 00 00 00 00 00 00 00 00 02 00 02 5A 00 0E " + ascii_hex("earthquakeData") + " 5A 00 0B " +
                                 ascii_hex("stationData") + " 78 70 00 01";
    EXPECT_EQ(hex(write_gq_handshake()), expected);
}

}  // namespace
}  // namespace quorvel::stations
