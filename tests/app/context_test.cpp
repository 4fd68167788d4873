// The application context: identity, the two content-security policies and the
// embedded front end it carries.

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "shell/front_end_assets.hpp"

namespace quorvel::app {
namespace {

// Splits the policy at "; " and keeps each piece up to its first space, so "default-src 'self';
// img-src data:" gives default-src and img-src. The order is kept because the tests compare it
// too.
std::vector<std::string> directive_names(const std::string& policy) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < policy.size()) {
        auto end = policy.find("; ", start);
        auto directive = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
        names.push_back(directive.substr(0, directive.find(' ')));
        if (end == std::string::npos) break;
        // Skips both the semicolon and the space, so the next name starts on its first letter.
        start = end + 2;
    }
    return names;
}

// Returns one directive with its sources but without the closing semicolon, or an empty string if
// it is absent. The first match anywhere in the policy wins, so a name must not also occur as the
// tail of an earlier one.
std::string directive(const std::string& policy, const std::string& name) {
    auto at = policy.find(name + " ");
    if (at == std::string::npos) return {};
    auto end = policy.find(';', at);
    return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Counts spaces, which equals the number of sources as long as single spaces separate them:
// "frame-src 'self' asset:" has two spaces and two sources.
std::size_t source_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
}

TEST(AppContext, CarriesTheIdentityCapabilitiesAndFrontEnd) {
    auto context = build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identity.product_name, "QuorvelWeather");
    EXPECT_EQ(context->identity.identifier, "com.quorvel.weather");
    EXPECT_EQ(context->identity.version.major, 1u);
    EXPECT_EQ(context->identity.version.patch, 12u);
    // The pre-release part is split at its dots, so "beta.1" becomes two identifiers, both kept as
    // text.
    EXPECT_EQ(context->identity.version.pre_release, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(context->capabilities,
              (std::vector<std::string>{"main-window", "lightweight-window", "developer-window", "settings-window"}));
    EXPECT_TRUE(context->assets->contains("/index.html"));
    EXPECT_FALSE(context->window_icon_png.empty());
}

TEST(AppContext, AFrontEndWithoutIndexIsRefused) { EXPECT_FALSE(build_app_context(shell::AssetTable{}, {})); }

TEST(AppContext, ProductionPolicyHasItsDirectivesAndSourcesInOrder) {
    auto policy = production_content_security_policy();
    EXPECT_EQ(directive_names(policy),
              (std::vector<std::string>{"default-src", "script-src", "img-src", "media-src", "font-src", "style-src",
                                        "worker-src", "child-src", "frame-src", "connect-src"}));
    EXPECT_TRUE(
        policy.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' asset: "
                           "data: blob: https://"));
    // The quotes belong to the search: 'wasm-unsafe-eval', which this policy does contain, has no
    // quote right before "unsafe" and so does not match.
    EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
    auto connect = directive(policy, "connect-src");
    EXPECT_TRUE(connect.starts_with("connect-src 'self' ipc: asset: http://ipc.localhost http://127.0.0.1:47821 https://"));
    EXPECT_EQ(source_count(connect), 27u);
    EXPECT_EQ(directive(policy, "frame-src"), "frame-src 'self' asset:");
}

TEST(AppContext, DevelopmentPolicyAdmitsTheDevelopmentServer) {
    auto policy = development_content_security_policy();
    // The order differs from the production policy: script-src comes after style-src here instead
    // of second.
    EXPECT_EQ(directive_names(policy),
              (std::vector<std::string>{"default-src", "img-src", "media-src", "font-src", "style-src", "script-src",
                                        "worker-src", "child-src", "frame-src", "connect-src"}));
    EXPECT_EQ(directive(policy, "script-src"), "script-src 'self' 'unsafe-eval' http://localhost:1420");
    EXPECT_EQ(directive(policy, "default-src"), "default-src 'self' http://localhost:1420");
    auto connect = directive(policy, "connect-src");
    EXPECT_NE(connect.find("http://127.0.0.1:47821 http://localhost:1420 ws://localhost:1420 https://"),
              std::string::npos);
    // Two more than the 27 of production, which fits the http and ws entries for port 1420.
    EXPECT_EQ(source_count(connect), 29u);
}

TEST(AppContext, ReadsSemanticVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Among the refused texts, "01.2.3" and "1.2.3-01" have a leading zero in a number, while
    // "1.2.3-" and "1.2.3-beta..1" have an empty pre-release identifier.
    const Case cases[] = {
        {"1.0.12-beta.1", true}, {"0.0.0", true},    {"1.2.3+build.5", true}, {"1.2.3-rc.1+x", true},
        {"1.2", false},          {"01.2.3", false},  {"1.2.3-", false},       {"1.2.3-beta..1", false},
        {"1.2.3-01", false},     {"1.2.3.4", false}, {"a.b.c", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).ok(), c.valid) << c.text;
}

}  // namespace
}  // namespace quorvel::app
