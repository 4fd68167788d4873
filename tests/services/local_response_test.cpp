/*
 * Feeds LocalResponseReader by hand, without a network, and checks the LocalResponse or error text
 * that finish returns. The head goes in first when there is one, then the body in chunks, then
 * finish gives the verdict. The cases cover the size limit, gzip decoding, the content type
 * default and the UTF-8 check.
 */
#include "services/local_response.hpp"

#include <gtest/gtest.h>

#include "fakes/https_server.hpp"

namespace quorvel::services {
namespace {

HttpResponseHead head_with(HttpHeaders headers, long status = 200) { return HttpResponseHead{status, std::move(headers)}; }

// The default chunk of 7 bytes cuts even the 10-byte gzip header in two, so decoding has to carry
// its state from one chunk to the next.
Result<LocalResponse> read_whole(const HttpResponseHead& head, std::string_view body, std::size_t limit,
                                 std::size_t chunk = 7) {
    LocalResponseReader reader(limit);
    reader.take_head(head);
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        if (!reader.take_chunk(body.substr(at, chunk))) break;
    }
    return reader.finish();
}

TEST(LocalResponse, AcceptsExactlyTheLimit) {
    const std::string body(1000, 'x');
    auto exact = read_whole(head_with({}), body, 1000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), 1000u);
    EXPECT_EQ(read_whole(head_with({}), body + "y", 1000).error(), "网络响应超出大小限制");
}

TEST(LocalResponse, StopsAtTheFirstChunkPastTheLimit) {
    LocalResponseReader reader(10);
    EXPECT_TRUE(reader.take_chunk("123456"));
    // 6 + 5 = 11 bytes is past the limit of 10. The refusal then lasts: the single byte after it
    // would fit beside the first six, yet it is refused too.
    EXPECT_FALSE(reader.take_chunk("12345"));
    EXPECT_FALSE(reader.take_chunk("1"));
    EXPECT_EQ(reader.finish().error(), "网络响应超出大小限制");
}

TEST(LocalResponse, DecodesGzipItselfUnderTheSameLimit) {
    const std::string body(5000, 'z');
    const std::string packed = test::gzip_compress(body);
    for (const char* encoding : {"gzip", "x-gzip", "GZIP ", " X-Gzip\t"}) {
        auto decoded = read_whole(head_with({{"Content-Encoding", encoding}}), packed, 5000);
        ASSERT_TRUE(decoded) << encoding << ": " << decoded.error();
        EXPECT_EQ(decoded->body, body);
    }
    // The packed form of 5000 equal bytes is far smaller than 4999, so this fails only because the
    // limit counts decoded bytes.
    EXPECT_EQ(read_whole(head_with({{"Content-Encoding", "gzip"}}), packed, 4999).error(), "网络响应超出大小限制");
    // A gzip stream ends in an 8-byte trailer. Cutting 6 bytes leaves the compressed data whole
    // but the trailer incomplete, and that must still count as a failure.
    EXPECT_EQ(read_whole(head_with({{"Content-Encoding", "gzip"}}), packed.substr(0, packed.size() - 6), 5000).error(),
              "网络响应解压失败");
    EXPECT_EQ(read_whole(head_with({{"Content-Encoding", "gzip"}}), "not gzip", 5000).error(), "网络响应解压失败");
    for (const char* encoding : {"br", "deflate", "gzip, br"}) {
        EXPECT_EQ(read_whole(head_with({{"Content-Encoding", encoding}}), packed, 5000).error(),
                  "不支持的网络响应压缩格式")
            << encoding;
    }
    auto identity = read_whole(head_with({{"Content-Encoding", "Identity"}}), "plain", 10);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->body, "plain");
}

TEST(LocalResponse, TakesStatusAndContentTypeAsSentAndDemandsUtf8) {
    auto defaulted = read_whole(head_with({}, 503), "{}", 10);
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->status, 503);
    EXPECT_EQ(defaulted->content_type, "application/json");

    auto given = read_whole(head_with({{"Content-Type", "text/plain;\tcharset=utf-8"}}), "中文", 10);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->content_type, "text/plain;\tcharset=utf-8");
    // A content type with bytes outside ASCII is replaced by the default and does not fail the
    // response.
    auto not_visible = read_whole(head_with({{"Content-Type", "text/plain; name=\xE4\xB8\xAD"}}), "x", 10);
    EXPECT_EQ(not_visible->content_type, "application/json");

    // 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
    EXPECT_EQ(read_whole(head_with({}), "\xC3\x28", 10).error(), "网络响应编码无效");
    LocalResponseReader interrupted(10);
    interrupted.body_failed();
    EXPECT_EQ(interrupted.finish().error(), "网络响应中断");
}

}  // namespace
}  // namespace quorvel::services
