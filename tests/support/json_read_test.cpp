/*
 * Checks JSON reading at three levels: strict parsing of text, reading one value as a C++ type,
 * and reading a record from an object or array. Parsing refuses repeated keys and too much
 * nesting, with the position. The value and record tests feed in already parsed JSON and compare
 * exact error texts, so a change of wording in the readers shows up here.
 */
#include <gtest/gtest.h>

#include "support/json_read.hpp"

namespace quorvel::json_read {
namespace {

// Gives an empty string on success, so comparing with "" is enough to tell whether the text was
// refused.
std::string parse_error(std::string_view text, std::size_t depth = kDefaultMaxDepth) {
    auto parsed = parse_strict(text, depth);
    return parsed ? "" : parsed.error();
}

TEST(JsonStrictParse, RefusesRepeatedKeysAtAnyDepthWithPosition) {
    EXPECT_EQ(parse_error(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
    EXPECT_EQ(parse_error("{\"x\":{\"b\":1,\n\"b\":2}}"), "duplicate field `b` at line 2 column 3");
    // The same key in sibling objects is not a repeat.
    EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":2}])").ok());
}

TEST(JsonStrictParse, LimitsNesting) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_strict(nested(128)).ok());
    // The limit counts open containers: the 129th bracket is the first one over 128 and stands in
    // column 129. With a depth of 1, the inner brace in column 6 is already too deep.
    EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error(R"({"a":{"b":1}})", 1), "recursion limit exceeded at line 1 column 6");
}

TEST(JsonStrictParse, RefusesMalformedText) {
    EXPECT_NE(parse_error(""), "");
    EXPECT_NE(parse_error("{\"a\":1"), "");
    EXPECT_NE(parse_error("{} x"), "");
    EXPECT_NE(parse_error("[1,]"), "");
    EXPECT_TRUE(parse_strict("  {\"a\": [1, 2.5, \"x\", null, true]}  \n").ok());
}

TEST(JsonStrictParse, KeepsIntegersAndFloatsApart) {
    auto value = parse_strict(R"({"i":1,"f":1.0,"n":-3,"big":18446744073709551615})");
    ASSERT_TRUE(value.ok());
    // `is_number_integer` is also true for unsigned values, so the narrower check is used for 1.
    // The last number is the largest 64-bit unsigned value and would not fit a signed one.
    EXPECT_TRUE((*value)["i"].is_number_unsigned());
    EXPECT_TRUE((*value)["f"].is_number_float());
    EXPECT_TRUE((*value)["n"].is_number_integer());
    EXPECT_EQ((*value)["big"].get<std::uint64_t>(), 18446744073709551615u);
}

TEST(JsonValueReaders, NameTheOffenceInFixedWords) {
    struct Case {
        const char* text;
        // The lambdas below capture nothing and so convert to this plain function pointer, which
        // lets one table mix readers of different types.
        std::string (*read)(const json&);
        const char* error;
    };
    auto u32 = [](const json& v) { auto r = read<std::uint32_t>(v); return r ? std::string() : r.error(); };
    auto u16 = [](const json& v) { auto r = read<std::uint16_t>(v); return r ? std::string() : r.error(); };
    auto f64 = [](const json& v) { auto r = read<double>(v); return r ? std::string() : r.error(); };
    auto text = [](const json& v) { auto r = read<std::string>(v); return r ? std::string() : r.error(); };
    auto flag = [](const json& v) { auto r = read<bool>(v); return r ? std::string() : r.error(); };
    // The conversion is one-way: 1.0 is refused as an integer although it is whole, while the
    // integer 1 is accepted as a double. A number of the right kind but out of range is an
    // "invalid value", not an "invalid type".
    const Case cases[] = {
        {"1", u32, ""},
        {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
        {"1.5", u32, "invalid type: floating point `1.5`, expected u32"},
        {"-1", u32, "invalid value: integer `-1`, expected u32"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
        {"65536", u16, "invalid value: integer `65536`, expected u16"},
        {"\"5\"", u32, "invalid type: string \"5\", expected u32"},
        {"1", f64, ""},
        {"null", f64, "invalid type: null, expected f64"},
        {"[1]", text, "invalid type: sequence, expected a string"},
        {"{}", flag, "invalid type: map, expected a boolean"},
        {"1", flag, "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(json::parse(c.text)), c.error) << c.text;
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    std::optional<std::string> label;
};

Result<Size> read_size(const json& value) {
    // The order of the names matters, since it gives each field its position when the record comes
    // as an array.
    RecordReader record(value, "Size", {"width", "height", "label"});
    auto width = record.required<std::uint32_t>("width");
    auto height = record.required<std::uint32_t>("height");
    auto label = record.optional<std::string>("label");
    // The reads above return a value even after a failure, so this check must come before the
    // fields are used.
    if (record.failed()) return fail(record.error());
    return Size{width, height, label};
}

TEST(JsonRecordReader, ReadsObjectsAndArraysInDeclaredOrder) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Null or absence leaves the label empty in an object, and an array may stop before it.
    // Unknown object keys are ignored, but a fourth array element is refused. When the array is
    // too short, the message counts all three declared names, the optional one included.
    const Case cases[] = {
        {R"({"width":3,"height":4})", ""},
        {R"({"width":3,"height":4,"label":null,"extra":true})", ""},
        {R"([3,4])", ""},
        {R"([3,4,"x"])", ""},
        {R"({"width":3})", "missing field `height`"},
        {R"([3])", "invalid length 1, expected struct Size with 3 elements"},
        {R"([3,4,"x",1])", "invalid length 4, expected fewer elements in array"},
        {R"({"width":3.0,"height":4})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"width":3,"height":4,"label":5})", "invalid type: integer `5`, expected a string"},
        {R"("3x4")", "invalid type: string \"3x4\", expected struct Size"},
    };
    for (const auto& c : cases) {
        auto size = read_size(json::parse(c.text));
        EXPECT_EQ(size ? std::string() : size.error(), c.error) << c.text;
    }
    auto from_array = read_size(json::parse(R"([1920,1080,"hd"])"));
    ASSERT_TRUE(from_array.ok());
    EXPECT_EQ(from_array->width, 1920u);
    EXPECT_EQ(from_array->label, "hd");
}

}  // namespace
}  // namespace quorvel::json_read
