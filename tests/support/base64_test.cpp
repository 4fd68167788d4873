/*
 * Checks three Base64 variants, standard with padding, standard without and URL without, in both
 * directions. Known vectors and all 256 byte values must survive a round trip, while spellings
 * that an encoder would not produce must be refused with the variant's own error. The refusal and
 * empty-text tests go through one small dispatcher, so a table row can name its decoder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/base64.hpp"

namespace quorvel {
namespace {

// RFC 4648 section 10 vectors.
struct Vector {
    std::string_view bytes;
    std::string_view padded;
    std::string_view unpadded;
};
constexpr Vector kRfcVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsRoundTripInEveryVariant) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(base64_encode_standard(v.bytes), v.padded);
        EXPECT_EQ(base64_encode_standard_unpadded(v.bytes), v.unpadded);
        EXPECT_EQ(base64_encode_url_unpadded(v.bytes), v.unpadded);

        auto padded = base64_decode_standard(v.padded);
        ASSERT_TRUE(padded.ok()) << v.padded;
        EXPECT_EQ(*padded, v.bytes);
        auto unpadded = base64_decode_standard_unpadded(v.unpadded);
        ASSERT_TRUE(unpadded.ok()) << v.unpadded;
        EXPECT_EQ(*unpadded, v.bytes);
        auto url = base64_decode_url_unpadded(v.unpadded);
        ASSERT_TRUE(url.ok()) << v.unpadded;
        EXPECT_EQ(*url, v.bytes);
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
    // The explicit length keeps the zero byte from ending the string. fb ff bf splits into the
    // six-bit values 62, 63, 62, 63, the two places where the alphabets differ, and 00 10 83
    // splits into 0, 1, 2, 3, which is ABCD in both.
    const std::string bytes("\xfb\xff\xbf\x00\x10\x83", 6);
    EXPECT_EQ(base64_encode_standard(bytes), "+/+/ABCD");
    EXPECT_EQ(base64_encode_url_unpadded(bytes), "-_-_ABCD");
    EXPECT_EQ(*base64_decode_url_unpadded("-_-_ABCD"), bytes);

    // 256 bytes are 85 groups of three and one byte over, so this also covers a partial last group
    // after a long text.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    EXPECT_EQ(*base64_decode_standard(base64_encode_standard(all_bytes)), all_bytes);
    EXPECT_EQ(*base64_decode_standard_unpadded(base64_encode_standard_unpadded(all_bytes)), all_bytes);
    EXPECT_EQ(*base64_decode_url_unpadded(base64_encode_url_unpadded(all_bytes)), all_bytes);
}

enum Decoder { Padded, Unpadded, Url };

// Maps the enum value in a table row to the matching decoder, so that one loop can run rows for
// all three variants.
Result<std::string> decode(Decoder decoder, std::string_view text) {
    switch (decoder) {
        case Padded: return base64_decode_standard(text);
        case Unpadded: return base64_decode_standard_unpadded(text);
        case Url: return base64_decode_url_unpadded(text);
    }
    // The switch returns for each enumerator; this line gives the function a result on the path
    // after it as well.
    return fail("unreachable");
}

TEST(Base64, DecodersRefuseEveryNonCanonicalSpelling) {
    struct Case {
        Decoder decoder;
        std::string_view text;
        const char* why;
    };
    // The rows on unused bits rest on how short groups are packed. "Zg" holds 'f' as 011001
    // 100000, where the last four bits are spare; "Zh" ends in 100001 and sets one of them. With
    // two bytes, two bits are spare: '8' is 111100, but '9' is 111101. Accepting either form would
    // give the same bytes two spellings.
    const Case refused[] = {
        {Padded, "Zg", "missing padding"},
        {Padded, "Zg=", "short padding"},
        {Padded, "Zm9", "missing padding of one"},
        {Padded, "Zg===", "excess padding"},
        {Padded, "Z===", "three padding characters"},
        {Padded, "====", "padding only"},
        {Padded, "Zg==Zg==", "padding inside the text"},
        {Padded, "Z=g=", "padding between data"},
        {Padded, "Zh==", "non-zero unused bits (one byte)"},
        {Padded, "Zm9=", "non-zero unused bits (two bytes)"},
        {Padded, "Zm-v", "URL alphabet in standard text"},
        {Padded, "Zm9v\n", "trailing line break"},
        {Padded, "Zm9 v", "inner space"},
        {Padded, " Zm9v", "leading space"},
        {Padded, "Zm9v\r\n", "CRLF"},
        {Padded, std::string_view("Zm9\0", 4), "NUL"},
        {Padded, "Zm9\xc3\xa9", "non-ASCII"},
        {Unpadded, "Zg==", "padded text"},
        {Unpadded, "Zm8=", "padded text, one"},
        {Unpadded, "Z", "length 4n+1"},
        {Unpadded, "Zm9vY", "length 4n+1 after a group"},
        {Unpadded, "Zh", "non-zero unused bits (one byte)"},
        {Unpadded, "Zm9", "non-zero unused bits (two bytes)"},
        {Unpadded, "Zm_v", "URL alphabet"},
        {Unpadded, "Zm9v\t", "tab"},
        {Url, "Zg==", "padded text"},
        {Url, "Z", "length 4n+1"},
        {Url, "Zh", "non-zero unused bits"},
        {Url, "-_+/", "standard alphabet in URL text"},
        {Url, "Zm9v ", "trailing space"},
    };
    for (const auto& c : refused) {
        auto result = decode(c.decoder, c.text);
        ASSERT_FALSE(result.ok()) << c.why;
        // Both standard decoders share one error text and the URL decoder has its own, so a new
        // row needs no expected error.
        EXPECT_EQ(result.error(), c.decoder == Url ? kInvalidBase64Url : kInvalidBase64) << c.why;
    }
}

TEST(Base64, EmptyTextIsEmptyBytesForEveryDecoder) {
    for (Decoder decoder : {Padded, Unpadded, Url}) {
        auto result = decode(decoder, "");
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->empty());
    }
}

}  // namespace
}  // namespace quorvel
