/*
 * Pins the exact text to_json_text gives for member order, number spelling and invalid UTF-8. Each
 * test builds a value in memory and compares the whole string, so added whitespace would fail it
 * as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "support/json_write.hpp"

namespace quorvel {
namespace {

TEST(JsonWrite, MapKeysAreInAscendingByteOrder) {
    nlohmann::json value;
    value["\xc3\xa9"] = 3;  // é: its first byte 0xC3 sorts after every ASCII byte
    value["a"] = 2;
    value["B"] = 1;
    value["aa"] = 4;
    // Sorting reaches nested objects too: "Z" (0x5A) comes out before "z" (0x7A) although it is
    // inserted second.
    value["nested"] = {{"z", true}, {"Z", nullptr}};
    EXPECT_EQ(to_json_text(value),
              "{\"B\":1,\"a\":2,\"aa\":4,\"nested\":{\"Z\":null,\"z\":true},\"\xc3\xa9\":3}");
}

TEST(JsonWrite, RecordsKeepTheirDeclaredOrder) {
    nlohmann::ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = nlohmann::ordered_json::array({"x", 2});
    value["Mid"] = nlohmann::ordered_json{{"b", 1}, {"a", 2}};
    EXPECT_EQ(to_json_text(value), R"({"zeta":1,"alpha":["x",2],"Mid":{"b":1,"a":2}})");
}

TEST(JsonWrite, NumbersAreShortestRoundTripAndKeepTheirKind) {
    struct Case {
        // The stored kind decides the spelling: the double 1.0 keeps its ".0", while the integer
        // 42 gets none.
        nlohmann::json value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {42, "42"},
        {-7, "-7"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json_text(c.value), c.text);
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because a hex escape takes every hex digit after it, so "\xffb" would
    // be read as one escape. The lone 0xFF comes out as U+FFFD, the bytes EF BF BD.
    const nlohmann::json value = std::string("a\xff" "b");
    EXPECT_EQ(to_json_text(value), "\"a\xef\xbf\xbd" "b\"");
    const nlohmann::json text = "\xe5\x9c\xb0\n\"";
    EXPECT_EQ(to_json_text(text), "\"\xe5\x9c\xb0\\n\\\"\"");
}

}  // namespace
}  // namespace quorvel
