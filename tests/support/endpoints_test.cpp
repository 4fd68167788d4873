/*
 * Loads the endpoint table from JSON text and, optionally, from an overrides file, then checks
 * lookups and error messages. Built-in entries hold a string or a list of hosts, and an override
 * must keep the shape of the entry it replaces. A bad built-in table, an unknown key, malformed
 * content and an unreadable or oversized file have their own messages. The file tests write their
 * input into a temporary directory owned by the fixture.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
// Declared by hand here, so the namespace and signature must agree with the definition that gets
// linked in.
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel {
namespace {

// One entry of each shape: the override tests need a string and a list to check that neither can
// replace the other.
constexpr std::string_view kBuiltin = R"({
  "api": {"value": "https://api.example.org", "about": "an HTTP API"},
  "ntp-group": {"value": ["ntp1.example.org", "ntp2.example.org:123"], "about": "a server group"}
})";

class EndpointOverrides : public testing::Test {
protected:
    // Returns the path as a string by value; callers keep it in a local because `load` is given
    // its `c_str()`. A second call in the same test writes to the same path, which the loop over
    // malformed contents relies on.
    std::string write_overrides(const std::string& content) {
        const auto path = dir_.path() / "endpoints.json";
        test::write_file(path, content);
        return path.string();
    }

    test::TempDir dir_;
};

TEST(EndpointTable, TheCompiledInTableLoadsAndEveryEntryHasAUrl) {
    // A null path means that no overrides file is read.
    auto table = EndpointTable::load(embedded::endpoints_json(), nullptr);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->url("wolfx-api"), "https://api.wolfx.jp");
    EXPECT_FALSE(table->ca_file().has_value());
}

TEST(EndpointTable, AnswersStringsAndHostLists) {
    auto table = EndpointTable::load(kBuiltin, nullptr);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->url("api"), "https://api.example.org");
    // Both accessors work on both shapes: a string is answered as a list of one, and `url` on a
    // list gives its first host.
    EXPECT_EQ(table->hosts("api"), std::vector<std::string>{"https://api.example.org"});
    EXPECT_EQ(table->value("ntp-group"), nlohmann::json({"ntp1.example.org", "ntp2.example.org:123"}));
    EXPECT_EQ(table->url("ntp-group"), "ntp1.example.org");
    EXPECT_EQ(table->hosts("ntp-group"), (std::vector<std::string>{"ntp1.example.org", "ntp2.example.org:123"}));

    // A missing name is not an error at lookup; the accessors answer with null, an empty string or
    // an empty list.
    EXPECT_FALSE(table->contains("missing"));
    EXPECT_TRUE(table->value("missing").is_null());
    EXPECT_EQ(table->url("missing"), "");
    EXPECT_TRUE(table->hosts("missing").empty());
}

TEST(EndpointTable, RefusesAMalformedBuiltInTable) {
    // Besides wrong types and empty values, this covers an entry without "about" and a repeated
    // key, which a lenient JSON parser would let through by keeping one of the two.
    const char* broken[] = {
        "[]",
        R"({"a": {"value": "https://x"}})",
        R"({"a": {"value": 5, "about": ""}})",
        R"({"a": {"value": [], "about": ""}})",
        R"({"a": {"value": "", "about": ""}})",
        R"({"a": {"value": "https://x", "about": ""}, "a": {"value": "https://y", "about": ""}})",
        "{",
    };
    for (const char* text : broken) {
        auto table = EndpointTable::load(text, nullptr);
        ASSERT_FALSE(table.ok()) << text;
        EXPECT_TRUE(table.error().starts_with("invalid built-in endpoint table: ")) << table.error();
    }
}

TEST_F(EndpointOverrides, ReplaceValuesAndNameACaFile) {
    // The file has to exist, since a "caFile" naming a missing one is refused. A lone header line
    // is enough for `load` here.
    const auto ca = dir_.path() / "ca.pem";
    test::write_file(ca, "-----BEGIN CERTIFICATE-----\n");
    // nlohmann turns the outer braces into an object because each element is a pair starting with
    // a string; the inner braces around one host become an array of one.
    const nlohmann::json overrides = {
        {"api", "http://127.0.0.1:8080"},
        {"ntp-group", {"127.0.0.1:12345"}},
        {"caFile", ca.string()},
    };
    const auto path = write_overrides(overrides.dump());

    auto table = EndpointTable::load(kBuiltin, path.c_str());
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->url("api"), "http://127.0.0.1:8080");
    EXPECT_EQ(table->hosts("ntp-group"), std::vector<std::string>{"127.0.0.1:12345"});
    EXPECT_EQ(table->ca_file(), ca);
    // "caFile" is a reserved key: it needs no built-in entry and does not become one.
    EXPECT_FALSE(table->contains("caFile"));
}

TEST_F(EndpointOverrides, KeysLeftOutKeepTheirBuiltInValue) {
    const auto path = write_overrides(R"({"api": "http://127.0.0.1:1"})");
    auto table = EndpointTable::load(kBuiltin, path.c_str());
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->hosts("ntp-group"), (std::vector<std::string>{"ntp1.example.org", "ntp2.example.org:123"}));
    EXPECT_FALSE(table->ca_file().has_value());
}

TEST_F(EndpointOverrides, AnUnknownKeyIsAnError) {
    const auto path = write_overrides(R"({"api": "http://127.0.0.1:1", "apj": "http://127.0.0.1:2"})");
    auto table = EndpointTable::load(kBuiltin, path.c_str());
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), "unknown endpoint key: apj");
}

TEST_F(EndpointOverrides, AMalformedFileIsAnErrorNamingIt) {
    const std::string missing_ca = (dir_.path() / "no-such-ca.pem").string();
    // Contents that must be refused: broken JSON, a repeated key, a value whose shape differs from
    // the built-in entry, an empty value, and a CA file that does not exist.
    const std::string cases[] = {
        "",
        "{\"api\": ",
        "[\"api\"]",
        R"({"api": "http://127.0.0.1:1", "api": "http://127.0.0.1:2"})",
        R"({"api": ["127.0.0.1:1"]})",
        R"({"api": ""})",
        R"({"ntp-group": "127.0.0.1:1"})",
        R"({"ntp-group": []})",
        R"({"ntp-group": ["127.0.0.1:1", 2]})",
        R"({"caFile": 1})",
        R"({"caFile": ""})",
        "{\"caFile\": \"" + missing_ca + "\"}",
        R"({"api": "http://x"} trailing)",
        "{\"api\": " + std::string(100, '[') + std::string(100, ']') + "}",
    };
    for (const auto& content : cases) {
        const auto path = write_overrides(content);
        auto table = EndpointTable::load(kBuiltin, path.c_str());
        ASSERT_FALSE(table.ok()) << content;
        EXPECT_TRUE(table.error().starts_with("malformed endpoint overrides file \"" + path + "\": "))
            << table.error();
    }
}

TEST_F(EndpointOverrides, AnUnreadableOrOversizedFileIsAnErrorNamingIt) {
    const auto missing = (dir_.path() / "missing.json").string();
    auto table = EndpointTable::load(kBuiltin, missing.c_str());
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), "cannot read endpoint overrides file \"" + missing + "\": No such file or directory");

    const auto folder = dir_.path().string();
    table = EndpointTable::load(kBuiltin, folder.c_str());
    ASSERT_FALSE(table.ok());
    // Only the start is compared for a directory, so the system's reason is left open, unlike the
    // missing file above.
    EXPECT_TRUE(table.error().starts_with("cannot read endpoint overrides file \"" + folder + "\"")) << table.error();

    // The filler alone is 1,048,576 bytes, exactly 1 MiB; the 11 characters of JSON around it push
    // the file over the limit.
    const auto path = write_overrides("{\"api\": \"" + std::string(1 << 20, 'x') + "\"}");
    table = EndpointTable::load(kBuiltin, path.c_str());
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), "endpoint overrides file \"" + path + "\" is larger than 1 MiB");
}

}  // namespace
}  // namespace quorvel
