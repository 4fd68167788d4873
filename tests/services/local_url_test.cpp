#include "services/local_url.hpp"

#include <gtest/gtest.h>

namespace quorvel::services {
namespace {

struct HrefCase {
    const char* input;
    const char* href;  // what a browser's URL parser (Node 20's URL) serialises
};

TEST(WebUrl, NormalisesOddInputsAsABrowserDoes) {
    const HrefCase cases[] = {
        {"https://example.com:443/a", "https://example.com/a"},
        {"HTTPS://EXAMPLE.COM/A?B#C", "https://example.com/A?B#C"},
        {"https://user@example.com/", "https://user@example.com/"},
        {"https://user:pw@example.com/", "https://user:pw@example.com/"},
        {"https://:pw@example.com/", "https://:pw@example.com/"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com/?", "https://example.com/?"},
        {"https://example.com/#", "https://example.com/#"},
        {"https://example.com/a?PAGEID=ground%5Flist", "https://example.com/a?PAGEID=ground%5Flist"},
        {"https://example.com:8443/", "https://example.com:8443/"},
        {"http://localhost:8080", "http://localhost:8080/"},
        {"  https://example.com/x  ", "https://example.com/x"},
        {"https://example.com/a/../b/./c", "https://example.com/b/c"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:0443/", "https://example.com/"},
        {"https://Example.COM:443", "https://example.com/"},
        {"https://ex\tample.com/p\na", "https://example.com/pa"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_web_url(c.input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
        EXPECT_EQ(parsed->href(), c.href) << c.input;
    }
}

TEST(WebUrl, KeepsTheMarksTheAllowListsJudge) {
    auto with_user = parse_web_url("https://:pw@example.com/");
    ASSERT_TRUE(with_user);
    EXPECT_EQ(with_user->username, "");
    EXPECT_EQ(with_user->password, "pw");

    auto empty_marks = parse_web_url("https://example.com/?#");
    ASSERT_TRUE(empty_marks);
    EXPECT_EQ(empty_marks->query, "");
    EXPECT_EQ(empty_marks->fragment, "");

    auto default_port = parse_web_url("https://example.com:443/");
    ASSERT_TRUE(default_port);
    EXPECT_FALSE(default_port->port);
    auto other_port = parse_web_url("https://example.com:8443/");
    ASSERT_TRUE(other_port);
    EXPECT_EQ(other_port->port, 8443);

    EXPECT_FALSE(parse_web_url("example.com/path"));
    EXPECT_FALSE(parse_web_url("https://"));
    auto opaque = parse_web_url("localhost:8080");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->scheme, "localhost");
    EXPECT_EQ(opaque->host, "");
}

TEST(WebUrl, FormDecodingTakesPlusAsSpaceAndEscapes) {
    EXPECT_EQ(form_decode("ground%5Fmotion+list%2"), "ground_motion list%2");
    EXPECT_EQ(form_decode("%e6%97%a5"), "\xE6\x97\xA5");
}

}  // namespace
}  // namespace quorvel::services
