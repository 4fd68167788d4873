/*
 * Checks the two ways text is escaped for addresses: percent encoding with a chosen PercentSet,
 * and form encoding of single texts and of joined name-value pairs. The last test combines them by
 * handing a percent encoder to the pair joiner.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "support/form_encoding.hpp"
#include "support/percent_encoding.hpp"

namespace quorvel {
namespace {

using support::PercentSet;

// Views instead of C strings let a case hold a NUL byte by giving its length, as the three control
// bytes do.
struct PercentCase {
    std::string_view text;
    PercentSet set;
    std::string_view expected;
};

TEST(PercentEncoding, EachSetEscapesItsOwnCharactersBesideControlsSpaceAndHighBytes) {
    const PercentCase cases[] = {
        {"", PercentSet::query, ""},
        {"a=1&b=2/c", PercentSet::query, "a=1&b=2/c"},
        {"\"#<> ", PercentSet::query, "%22%23%3C%3E%20"},
        {"'?`{}", PercentSet::query, "'?`{}"},
        {"'?`{}", PercentSet::special_query, "%27?`{}"},
        {"'?`{}", PercentSet::path, "'%3F%60%7B%7D"},
        {std::string_view("\x00\x1f\x7f", 3), PercentSet::path, "%00%1F%7F"},
        {"\xe9\x9c\x87", PercentSet::special_query, "%E9%9C%87"},  // 震, byte by byte
        {"%41", PercentSet::path, "%41"},                           // an escape already there stays
        {"a+b~c", PercentSet::query, "a+b~c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::percent_encoded(c.text, c.set), c.expected) << "text: " << std::string(c.text);
    }
}

TEST(PercentEncoding, FormEncodingKeepsOnlyLettersDigitsAndFourMarks) {
    EXPECT_EQ(support::form_encoded("aZ09*-._"), "aZ09*-._");
    // A space becomes "+", so a real plus has to become %2B to stay distinguishable.
    EXPECT_EQ(support::form_encoded("a b+c/~'"), "a+b%2Bc%2F%7E%27");
    EXPECT_EQ(support::form_encoded("\xe9\x9c\x87"), "%E9%9C%87");
    const std::pair<std::string, std::string> pairs[] = {{"location", "139.70,35.68"}, {"lang", "zh hans"}};
    EXPECT_EQ(support::form_encoded_pairs(pairs), "location=139.70%2C35.68&lang=zh+hans");
    // Another encoding of names and values keeps the joining.
    const auto path_set = [](std::string& out, std::string_view text) {
        support::append_percent_encoded(out, text, PercentSet::path);
    };
    // Only the encoding of the parts changes: the path set leaves the comma alone and writes the
    // space as %20 instead of "+", while "=" and "&" still join the pairs.
    EXPECT_EQ(support::form_encoded_pairs(pairs, path_set), "location=139.70,35.68&lang=zh%20hans");
    EXPECT_EQ(support::form_encoded_pairs(std::vector<std::pair<std::string, std::string>>{}), "");
}

}  // namespace
}  // namespace quorvel
