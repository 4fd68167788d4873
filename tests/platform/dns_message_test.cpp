// The DNS message reader's bounds and the writer's round trip.

#include <gtest/gtest.h>

#include "platform/dns_message.hpp"

namespace quorvel::platform::dns {
namespace {

using Wire = std::vector<std::uint8_t>;

// A response header with the given counts.
Wire dns_header(std::uint16_t questions, std::uint16_t answers, std::uint16_t additionals = 0) {
    // The flag bytes 0x84 0x00 set the response bit, and the authority count stays 0. The header
    // is 12 bytes long, so the first record or question after it starts at offset 12, which the
    // compression pointers below rely on.
    return {0x12, 0x34, 0x84, 0x00, static_cast<std::uint8_t>(questions >> 8), static_cast<std::uint8_t>(questions),
            static_cast<std::uint8_t>(answers >> 8), static_cast<std::uint8_t>(answers), 0, 0,
            static_cast<std::uint8_t>(additionals >> 8), static_cast<std::uint8_t>(additionals)};
}

Wire dns_join(std::initializer_list<Wire> parts) {
    Wire out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Wire dns_label(const std::string& text) {
    // The length byte is written without a check, so a text of 64 bytes gives 0x40. The bounds
    // test uses this to build a label that the reader must refuse.
    Wire out{static_cast<std::uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Type, class, TTL 120 and the data length.
Wire dns_fixed(std::uint16_t type, std::uint16_t length) {
    // The class 0x8001 is IN with the top bit set, which multicast DNS uses as its cache-flush
    // mark. The length is whatever the caller claims and may disagree with the data that follows.
    return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0x80, 0x01, 0, 0, 0, 120,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Success becomes the empty string, so a table of cases can list accepted messages beside refused
// ones.
std::string dns_error(const Wire& wire) {
    auto parsed = parse_message(wire);
    return parsed ? "" : parsed.error();
}

TEST(DnsMessage, ReadsCompressedAnswersOfAService) {
    // Question "_seedlink._tcp.local." PTR at offset 12; the answers point back at it.
    const Wire question = dns_join({dns_label("_seedlink"), dns_label("_tcp"), dns_label("local"), {0}, {0, 12, 0, 1}});
    // The owner name is a bare pointer to offset 12. The data is 7 bytes: 5 for the label "test"
    // and 2 for the pointer that completes the name.
    const Wire ptr = dns_join({{0xC0, 12}, dns_fixed(PTR, 7), dns_label("test"), {0xC0, 12}});
    // The data is 6 bytes of priority, weight and port, then a target of 8 + 6 + 1 = 15 bytes. The
    // port bytes 0x46 0x50 are 70 * 256 + 80 = 18000.
    const Wire srv = dns_join({dns_label("test"), {0xC0, 12}, dns_fixed(SRV, 6 + 15), {0, 0, 0, 0, 0x46, 0x50},
                               dns_label("station"), dns_label("local"), {0}});
    const Wire a = dns_join({dns_label("station"), dns_label("local"), {0}, dns_fixed(A, 4), {192, 168, 1, 20}});
    // The 4 data bytes are one string: its length byte 3, then "a=b".
    const Wire txt = dns_join({dns_label("x"), {0}, dns_fixed(TXT, 4), {3, 'a', '=', 'b'}});
    auto parsed = parse_message(dns_join({dns_header(1, 1, 3), question, ptr, srv, a, txt}));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->is_response());
    ASSERT_EQ(parsed->questions.size(), 1u);
    EXPECT_EQ(parsed->questions[0].name, "_seedlink._tcp.local.");
    EXPECT_EQ(parsed->answers[0].ptr, "test._seedlink._tcp.local.");
    // The reader keeps the class whole, so a caller that compares it with IN has to allow for the
    // top bit.
    EXPECT_EQ(parsed->answers[0].klass, 0x8001);
    ASSERT_EQ(parsed->additionals.size(), 3u);
    EXPECT_EQ(parsed->additionals[0].name, "test._seedlink._tcp.local.");
    EXPECT_EQ(parsed->additionals[0].srv->port, 18000);
    EXPECT_EQ(parsed->additionals[0].srv->target, "station.local.");
    EXPECT_EQ(parsed->additionals[1].ipv4, 0xC0A80114u);
    EXPECT_EQ(parsed->additionals[2].txt, std::vector<std::string>{"a=b"});
}

TEST(DnsMessage, RefusesWhatCrossesItsBounds) {
    const Wire long_label = dns_join({dns_label(std::string(64, 'a')), {0}, {0, 1, 0, 1}});
    Wire long_name;
    // Each label of 50 bytes is allowed by itself. Five of them take 5 * 51 = 255 bytes and the
    // closing zero makes 256, so only the limit on the whole name can refuse this.
    for (int i = 0; i < 5; ++i) long_name = dns_join({long_name, dns_label(std::string(50, 'b'))});
    long_name = dns_join({long_name, {0}, {0, 1, 0, 1}});
    Wire name_254;  // 4 labels of 62 bytes and one of 1: 255 bytes on the wire
    for (int i = 0; i < 4; ++i) name_254 = dns_join({name_254, dns_label(std::string(62, 'c'))});
    // With a dot after each label the text is 4 * 63 + 2 = 254 characters; the closing zero byte
    // brings the wire form to the limit of 255.
    name_254 = dns_join({name_254, dns_label("d"), {0}, {0, 1, 0, 1}});

    struct Case {
        const char* name;
        Wire wire;
        const char* error;
    };
    // The error texts also pin the order of checks. The header with 200 + 57 = 257 records carries
    // none of them, yet the answer is about the count, not about truncation. The pointer to 14
    // aims just behind its own two bytes, and the one to 12 at itself. In the last case the bytes
    // of "abc" are present in the message, but the record claims only 1 byte of data, so the name
    // may not run on.
    const Case cases[] = {
        {"a short header", {0, 1, 2}, "truncated DNS message"},
        {"over 9000 bytes", Wire(9001, 0), "DNS message too large"},
        {"a question past the end", dns_join({dns_header(1, 0), dns_label("abc")}), "truncated DNS message"},
        // A length of 64 or more has its top bits set: it reads as a label type.
        {"a label of 64 bytes", dns_join({dns_header(1, 0), long_label}), "invalid DNS label type"},
        {"a name over 255 bytes", dns_join({dns_header(1, 0), long_name}), "DNS name too long"},
        {"a name of 254 bytes", dns_join({dns_header(1, 0), name_254}), ""},
        {"a pointer forward", dns_join({dns_header(1, 0), {0xC0, 14, 0, 0, 1, 0, 1}}),
         "invalid DNS compression pointer"},
        {"a pointer to itself", dns_join({dns_header(1, 0), {0xC0, 12}, {0, 1, 0, 1}}),
         "invalid DNS compression pointer"},
        {"a loop of two pointers", dns_join({dns_header(2, 0), dns_label("a"), {0xC0, 17}, {0, 1, 0, 1},
                                             {0xC0, 12}, {0, 1, 0, 1}}),
         "invalid DNS compression pointer"},
        {"a reserved label type", dns_join({dns_header(1, 0), {0x80, 0}, {0, 1, 0, 1}}), "invalid DNS label type"},
        {"too many records", dns_header(200, 57), "too many DNS records"},
        {"an address of 5 bytes", dns_join({dns_header(0, 1), {0}, dns_fixed(A, 5), {1, 2, 3, 4, 5}}),
         "invalid DNS record data"},
        {"data past the end", dns_join({dns_header(0, 1), {0}, dns_fixed(A, 4), {1, 2}}), "truncated DNS message"},
        {"a pointer name past its data", dns_join({dns_header(0, 1), {0}, dns_fixed(PTR, 1), dns_label("abc"), {0}}),
         "invalid DNS record data"},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_error(c.wire), c.error) << c.name;
}

TEST(DnsMessage, WrittenQueriesReadBack) {
    Message query;
    query.id = 7;
    // The capital S checks that writing and reading keep the case of a name; callers that compare
    // names go through fold_name.
    query.questions = {{"_seedlink._tcp.local.", PTR, kClassIn}, {"Station.local.", A, kClassIn}};
    ResourceRecord srv;
    srv.name = "test._seedlink._tcp.local.";
    srv.type = SRV;
    srv.srv = SrvData{0, 0, 18000, "station.local."};
    query.additionals = {srv};
    auto parsed = parse_message(write_message(query));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->is_response());
    EXPECT_EQ(parsed->id, 7);
    EXPECT_EQ(parsed->questions[1].name, "Station.local.");
    EXPECT_EQ(fold_name(parsed->questions[1].name), "station.local.");
    EXPECT_EQ(parsed->additionals[0].srv->target, "station.local.");
}

}  // namespace
}  // namespace quorvel::platform::dns
