/*
 * Checks how the speech client's proxy is chosen and applied. Raw registry values and environment
 * variables go into configure_tts_proxy, which answers with a direct connection, the environment's
 * proxy or a rule holding a proxy address and a bypass list. The rule is then matched against
 * request URLs, first as a plain function and finally with a real HttpClient, a fake CONNECT proxy
 * and a fake HTTPS server. One further test stores registry values in a file and reads them back.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "alerting/cloud_speech_proxy.hpp"
#include "fakes/connect_proxy.hpp"
#include "fakes/https_server.hpp"
#include "platform/internet_settings.hpp"
#include "test_support.hpp"

namespace quorvel::alerting {
namespace {

using platform::RegistryKey;
using platform::RegistryType;
using platform::RegistryValue;

// Registry values hold raw bytes, so the text is stored as UTF-16LE. The flag passed on asks for
// the list form that multi_sz needs.
RegistryValue text(std::string value, RegistryType type = RegistryType::sz) {
    return {type, platform::utf16le_value(value, type == RegistryType::multi_sz)};
}
// The flag picks both the type tag and the byte order, so the two cannot disagree.
RegistryValue dword(std::uint32_t value, bool big_endian = false) {
    return {big_endian ? RegistryType::dword_big_endian : RegistryType::dword, platform::dword_value(value, big_endian)};
}

auto no_environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };

TtsProxy configure(const RegistryKey& key,
                   std::function<std::optional<std::string>(const char*)> environment = no_environment) {
    // The lambda refers to the caller's key, which is only sure to live until this call returns.
    return configure_tts_proxy(environment, [&]() -> Result<RegistryKey> { return key; });
}

TEST(TtsProxyConfiguration, InternetSettingsGiveTheProxyOrADirectConnection) {
    struct Case {
        const char* name;
        RegistryKey key;
        std::optional<std::string> proxy;  // none: direct
    };
    const std::vector<Case> cases = {
        {"enabled host:port", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("proxy.lan:8080")}}, "http://proxy.lan:8080"},
        {"disabled", {{"ProxyEnable", dword(0)}, {"ProxyServer", text("proxy.lan:8080")}}, std::nullopt},
        {"big-endian one", {{"ProxyEnable", dword(1, true)}, {"ProxyServer", text("p:1")}}, "http://p:1"},
        {"enable of 3 bytes", {{"ProxyEnable", {RegistryType::dword, std::string("\x01\0\0", 3)}}, {"ProxyServer", text("p:1")}},
         std::nullopt},
        {"enable as text", {{"ProxyEnable", text("1")}, {"ProxyServer", text("p:1")}}, std::nullopt},
        {"per protocol", {{"ProxyEnable", dword(1)}, {"ProxyServer", text(" http=a:80; https=b:443 ")}}, "http://b:443"},
        {"upper-case key", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("http=a:80;HTTPS = b:443")}}, "http://b:443"},
        {"only http", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("http=a:80")}}, std::nullopt},
        {"socks", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("socks5://c:1080")}}, std::nullopt},
        {"full https url", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("https://secure.lan:3129")}},
         "https://secure.lan:3129"},
        {"expand_sz, not expanded", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("p.lan:1", RegistryType::expand_sz)}},
         "http://p.lan:1"},
        {"empty", {{"ProxyEnable", dword(1)}, {"ProxyServer", text("  ")}}, std::nullopt},
        {"server as binary", {{"ProxyEnable", dword(1)}, {"ProxyServer", {RegistryType::binary, "p:1"}}}, std::nullopt},
        {"missing server", {{"ProxyEnable", dword(1)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto proxy = configure(c.key);
        if (!c.proxy) {
            EXPECT_EQ(proxy.kind, TtsProxy::Kind::direct) << c.name;
        } else {
            ASSERT_EQ(proxy.kind, TtsProxy::Kind::rule) << c.name;
            EXPECT_EQ(proxy.rule.proxyUrl, *c.proxy) << c.name;
        }
    }
}

TEST(TtsProxyConfiguration, ANonEmptyProxyVariableLeavesTheClientInCharge) {
    const RegistryKey key = {{"ProxyEnable", dword(1)}, {"ProxyServer", text("p:1")}};
    auto with = [](std::map<std::string, std::string> variables) {
        // Captures the map by copy, because the parameter it came from is gone by the time the
        // returned function is called.
        return [variables](const char* name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
    };
    EXPECT_EQ(configure(key, with({{"http_proxy", "http://env:1"}})).kind, TtsProxy::Kind::environment);
    // A variable that is set but empty counts as unset, so the registry rule applies again.
    EXPECT_EQ(configure(key, with({{"HTTPS_PROXY", ""}})).kind, TtsProxy::Kind::rule);
    // A settings key that cannot be opened is not an error for the caller; it means a direct
    // connection.
    EXPECT_EQ(configure_tts_proxy(no_environment, []() -> Result<RegistryKey> { return fail("no key"); }).kind,
              TtsProxy::Kind::direct);
}

TEST(TtsProxyRule, TheBypassListSendsMatchingHostsDirect) {
    struct Case {
        std::string bypass;
        std::string url;
        bool direct;
    };
    // The rule covers https only, so the http URL goes direct even with an empty list. "<local>"
    // matches hosts without a dot. "*.intra" needs the dot, so plain "intra" is not matched.
    // "foo.intra:443" matches a URL without a port, since 443 is the https default. "?" stands for
    // exactly one character, and a pattern must cover the whole host: "*a*b*c" takes "xaxbxbxc"
    // but not "xaxbxbxcd". Case and blank entries are ignored.
    const std::vector<Case> cases = {
        {"", "https://tts.quorvel.com/v1", false},
        {"", "http://tts.quorvel.com/v1", true},
        {"<local>", "https://intranet/v1", true},
        {"<local>", "https://tts.quorvel.com/v1", false},
        {"*.intra;", "https://x.intra/", true},
        {"*.intra;", "https://intra/", false},
        {"foo.intra:443", "https://foo.intra/", true},
        {"foo.intra:443", "https://foo.intra:8443/", false},
        {"https://TTS.*", "https://tts.quorvel.com/", true},
        {"t?s.quorvel.com", "https://tts.quorvel.com/", true},
        {"t?s.quorvel.com", "https://ts.quorvel.com/", false},
        {"*a*b*c", "https://xaxbxbxc/", true},
        {"*a*b*c", "https://xaxbxbxcd/", false},
        {"tts.quorvel.com***", "https://tts.quorvel.com/", true},
        {" other.host ; ;*.QUORVEL.com ", "https://tts.quorvel.com/", true},
    };
    for (const auto& c : cases) {
        auto proxy = tts_proxy_for_url({"http://127.0.0.1:3128", c.bypass}, c.url);
        // An empty result means the request goes out without a proxy, so it is negated to compare
        // with direct.
        EXPECT_EQ(!proxy.has_value(), c.direct) << c.bypass << " " << c.url;
    }
}

TEST(InternetSettingsFile, TypedRawValuesRoundTrip) {
    test::TempDir folder;
    auto file = folder.path() / "internet-settings.json";
    EXPECT_FALSE(platform::open_internet_settings(file)) << "a missing key cannot be opened";
    RegistryKey key = {{"ProxyEnable", dword(1, true)},
                       {"ProxyServer", text("代理.lan:8080")},
                       {"ProxyOverride", text("a\nb", RegistryType::multi_sz)}};
    // Replaces the value above with two strings separated by a NUL. The explicit length 3 keeps
    // that NUL, which would otherwise end the literal. Reading back joins the strings with a
    // newline.
    key["ProxyOverride"] = {RegistryType::multi_sz, platform::utf16le_value(std::string("a\0b", 3), true)};
    ASSERT_TRUE(platform::write_internet_settings(file, key));
    auto opened = platform::open_internet_settings(file);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(platform::registry_dword(opened->at("ProxyEnable")), 1u);
    EXPECT_EQ(platform::registry_text(opened->at("ProxyServer")), "代理.lan:8080");
    EXPECT_EQ(platform::registry_text(opened->at("ProxyOverride")), "a\nb");

    // An unpaired surrogate is replaced; trailing NULs go.
    RegistryValue broken{RegistryType::sz, std::string("a\0\x00\xD8" "b\0\0\0\0\0", 10)};
    EXPECT_EQ(platform::registry_text(broken), "a\xEF\xBF\xBD" "b");
}

TEST(TtsProxyExchange, RequestsGoThroughTheProxyUnlessBypassed) {
    test::FakeHttpServer server;
    server.route("/synth", test::FakeResponse{.body = "ok"});
    test::FakeConnectProxy proxy;
    // The fake server's certificate comes from the test authority, so the client has to be given
    // that authority's file.
    HttpClient client({.extra_ca_file = test::TestCa::instance().ca_file()});
    const std::string url = server.url("/synth");

    TtsProxy through{TtsProxy::Kind::rule, {proxy.url(), "*.intra"}};
    HttpRequest request{.url = url, .proxy = through.for_request(url)};
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "ok");
    // The CONNECT line shows that the request was tunnelled to the server's own host and port.
    EXPECT_EQ(proxy.log(), std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port())});

    TtsProxy bypassed{TtsProxy::Kind::rule, {proxy.url(), "127.0.0.1:" + std::to_string(server.port())}};
    request.proxy = bypassed.for_request(url);
    ASSERT_TRUE(client.send(request));
    // The proxy log has not grown while the server has now answered twice, so the second request
    // went there directly.
    EXPECT_EQ(proxy.log().size(), 1u);
    EXPECT_EQ(server.request_count("/synth"), 2u);
}

}  // namespace
}  // namespace quorvel::alerting
