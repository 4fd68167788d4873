// Byte arrays kept compact while a command payload is parsed, and given back
// as arrays of integers to every other reader.

#include <gtest/gtest.h>

#include "support/json_byte_arrays.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::json_read {
namespace {

TEST(JsonByteArrays, OnlyArraysOfSmallIntegersBecomeBytesAndComeBackUnchanged) {
    const std::string text =
        R"({"files":[[0,1,255],[7],[],[1,256],[1,-1],[1,2.5],[1,"a"],[[1,2]]],"n":[3,4],"o":{"k":[9,9,9]}})";
    auto parsed = parse_strict_compact(text);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& files = (*parsed)["files"];
    EXPECT_TRUE(files[0].is_binary());
    // The binary container derives from the byte vector; compare as that vector.
    const std::vector<std::uint8_t>& bytes = files[0].get_binary();
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 255}));
    for (std::size_t i = 1; i < 7; ++i) EXPECT_TRUE(files[i].is_array()) << i;
    EXPECT_TRUE(files[7][0].is_binary());
    EXPECT_TRUE((*parsed)["o"]["k"].is_binary());

    expand_byte_arrays(*parsed);
    auto plain = parse_strict(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(to_json_text(*parsed), to_json_text(*plain));
    EXPECT_EQ(*parsed, *plain);
}

TEST(JsonByteArrays, KeepsTheStrictReadersFaults) {
    EXPECT_EQ(parse_strict_compact(R"({"a":[1,2],"a":[3,4]})").error(), "duplicate field `a` at line 1 column 14");
    EXPECT_FALSE(parse_strict_compact("[1,2"));
}

}  // namespace
}  // namespace quorvel::json_read
