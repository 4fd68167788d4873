// The weather setup command on a temporary configuration folder, its proof
// request answered by a local fake of the signed weather API.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "services/weather_provider.hpp"
#include "services/weather_setup.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Action = WeatherSetupAction;

const char* kProofTarget = "/geo/v2/city/lookup?lang=zh&location=%E5%8C%97%E4%BA%AC&number=20&range=cn";

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

class WeatherSetupTest : public testing::Test {
protected:
    WeatherSetupTest() : server_(test::FakeHttpServer::Options{.tls = false}) {
        context_.services = services_;
        context_.config_dir = [this]() -> Result<fs::path> { return folder_.path() / "config"; };
        context_.corrected_now = [] { return std::int64_t{1'700'000'000'999}; };
    }

    fs::path file(std::string_view name) const { return folder_.path() / "config" / name; }

    Result<json> run(Action action, std::optional<json> setup = std::nullopt, const std::string& window = "main") {
        auto text = weather_setup_request(context_, window, action, setup);
        if (!text) return std::move(text).take_error();
        last_text_ = *text;
        return json::parse(*text);
    }

    json setup(const std::string& api_host, const std::string& project = "PROJ456",
               const std::string& credential = "KID123") {
        return {{"apiHost", api_host}, {"projectId", project}, {"credentialId", credential}};
    }

    test::TempDir folder_;
    test::FakeHttpServer server_;
    std::shared_ptr<LocalServices> services_ =
        std::make_shared<LocalServices>(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
    WeatherSetupContext context_;
    std::string last_text_;
};

TEST_F(WeatherSetupTest, GeneratesOneOwnerOnlyKeyPairAndRaisesTheRevision) {
    auto first = run(Action::generate_key);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["message"], "公钥已生成，请在和风控制台创建凭据");
    EXPECT_EQ((*first)["revision"], 1);
    const std::string public_key = (*first)["publicKey"];
    EXPECT_EQ(public_key, test::read_file(file(kWeatherPublicKeyFile)));
    EXPECT_EQ(public_key.size(), 27u + 61u + 25u) << "one Base64 line of 60 characters";
    EXPECT_EQ(mode_of(file(kWeatherPrivateKeyFile)), 0600u);
    const auto private_text = test::read_file(file(kWeatherPrivateKeyFile));
    EXPECT_TRUE(private_text.starts_with("-----BEGIN PRIVATE KEY-----\nMFECAQEwBQYDK2Vw"));
    EXPECT_TRUE(private_text.ends_with("\n-----END PRIVATE KEY-----\n"));

    auto again = run(Action::generate_key);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["publicKey"], public_key) << "an existing key is kept";
    EXPECT_EQ(test::read_file(file(kWeatherPrivateKeyFile)), private_text);
    EXPECT_EQ((*again)["revision"], 2);
    EXPECT_EQ((*run(Action::status))["revision"], 2);
    EXPECT_EQ((*run(Action::status))["revision"], 2);

    auto rotated = run(Action::rotate_key);
    ASSERT_TRUE(rotated);
    EXPECT_NE((*rotated)["publicKey"], public_key);
    EXPECT_EQ((*rotated)["revision"], 3);
    EXPECT_EQ(mode_of(file(kWeatherPrivateKeyFile)), 0600u);

    // A stale, readable temporary sibling does not hand its mode to the key.
    test::write_file(file("qweather-ed25519-private.quorvel-next"), "stale");
    fs::permissions(file("qweather-ed25519-private.quorvel-next"), fs::perms(0644));
    ASSERT_TRUE(run(Action::rotate_key));
    EXPECT_EQ(mode_of(file(kWeatherPrivateKeyFile)), 0600u);
}

TEST_F(WeatherSetupTest, SaveStoresOnlyABindingTheServiceAccepted) {
    ASSERT_TRUE(run(Action::generate_key));
    server_.route("/geo/v2/city/lookup", test::FakeResponse{.body = R"({"code":"401"})"});
    EXPECT_EQ(run(Action::save, setup(server_.origin())).error(), "和风天气凭据验证失败，原有配置已保留");
    EXPECT_FALSE(fs::exists(file(kWeatherProviderFile)));

    server_.route("/geo/v2/city/lookup", test::FakeResponse{.body = R"({"code":"200"})"});
    auto saved = run(Action::save, setup("  " + server_.origin() + "/  ", " PROJ456 "));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(last_text_,
              R"({"configurationSupported":true,"configured":true,"hasKeyPair":true,"providerId":"qweather",)"
              R"("publicKey":)" + json((*saved)["publicKey"]).dump() +
                  R"(,"apiHostLabel":"127.0.0.1","projectIdLabel":"•••J456","credentialIdLabel":"••D123",)"
                  R"("message":"和风天气凭据已配置","revision":2})");
    EXPECT_EQ(test::read_file(file(kWeatherProviderFile)),
              "{\n  \"apiHost\": \"" + server_.origin() + "\",\n  \"credentialId\": \"KID123\",\n"
              "  \"maxRequestsPerSecond\": 5,\n  \"privateKeyPath\": \"" +
                  file(kWeatherPrivateKeyFile).string() +
                  "\",\n  \"projectId\": \"PROJ456\",\n  \"provider\": \"qweather\",\n"
                  "  \"requestTimeoutMs\": 10000,\n  \"schemaVersion\": 1\n}");
    EXPECT_EQ(test::read_file(file(kWeatherSelectionFile)), "\"qweather\"");

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, kProofTarget);
    const std::string token = requests[1].header("authorization")->substr(7);
    const auto signed_part = token.substr(0, token.rfind('.'));
    const auto private_key = load_qweather_private_key(folder_.path() / "config").value();
    EXPECT_TRUE(verify_ed25519(private_key->public_key(), signed_part,
                               base64_decode_url_unpadded(token.substr(token.rfind('.') + 1)).value()));

    // A refused proof leaves the stored binding byte for byte.
    const auto stored = test::read_file(file(kWeatherProviderFile));
    const std::pair<test::FakeResponse, const char*> refusals[] = {
        {test::FakeResponse{.body = R"({"code":"401"})"}, "和风天气凭据验证失败，原有配置已保留"},
        {test::FakeResponse{.status = 403, .body = R"({"code":"200"})"}, "和风天气凭据验证失败，原有配置已保留"},
        {test::FakeResponse{.body = R"({"code":200})"}, "和风天气凭据验证失败，原有配置已保留"},
        {test::FakeResponse{.body = "<html>"}, "和风天气返回了无法解析的数据"},
    };
    for (const auto& [response, error] : refusals) {
        server_.route("/geo/v2/city/lookup", response);
        services_->qweather_pacing.next_send.reset();
        EXPECT_EQ(run(Action::save, setup(server_.origin(), "OTHER1")).error(), error) << response.body;
        EXPECT_EQ(test::read_file(file(kWeatherProviderFile)), stored);
    }
}

TEST_F(WeatherSetupTest, SaveChecksItsInputBeforeAnythingLeaves) {
    const std::string host = server_.origin();
    EXPECT_EQ(run(Action::save).error(), "缺少天气配置信息");
    EXPECT_EQ(run(Action::save, json("x")).error(), "天气配置字段无效");
    EXPECT_EQ(run(Action::save, setup("  ")).error(), "天气配置字段无效");
    EXPECT_EQ(run(Action::save, setup(std::string(2049, 'a'))).error(), "天气配置字段无效");
    EXPECT_EQ(run(Action::save, setup(host + "/v7")).error(), "接口必须使用 HTTPS，且不能包含账号、查询参数或片段");
    EXPECT_EQ(run(Action::save, setup(host, "")).error(), "天气配置字段无效");
    EXPECT_EQ(run(Action::save, json{{"apiHost", host}, {"projectId", "P"}, {"credentialId", 7}}).error(),
              "天气配置字段无效");
    EXPECT_EQ(run(Action::save, setup(host)).error(), "请先生成本机公钥") << "no key: the proof cannot be signed";
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(file(kWeatherProviderFile)));
    EXPECT_EQ(services_->weather_revision.load(), 0u) << "failed actions raise nothing";
}

TEST_F(WeatherSetupTest, ASchemelessHostIsStoredAsItsHttpsOrigin) {
    test::FakeHttpServer tls_server;
    tls_server.route("/geo/v2/city/lookup", test::FakeResponse{.body = R"({"code":"200"})"});
    ASSERT_TRUE(run(Action::generate_key));
    const std::string bare = "localhost:" + std::to_string(tls_server.port());
    auto saved = run(Action::save, setup(bare));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["apiHostLabel"], "localhost");
    auto stored = load_weather_provider_config(folder_.path() / "config").value();
    EXPECT_EQ((*stored)["apiHost"], "https://" + bare);
}

TEST_F(WeatherSetupTest, ClearAndTheSelectionSwitches) {
    auto cleared = run(Action::clear);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(last_text_,
              R"({"configurationSupported":true,"configured":false,"hasKeyPair":false,"providerId":"open-meteo",)"
              R"("publicKey":null,"apiHostLabel":null,"projectIdLabel":null,"credentialIdLabel":null,)"
              R"("message":"尚未配置和风天气","revision":1})");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "config")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{std::string(kWeatherSelectionFile)});
    EXPECT_EQ(test::read_file(file(kWeatherSelectionFile)), "\"open-meteo\"");

    // A binding written by hand, with a key: the selection decides when it is a known word.
    const json binding = {{"schemaVersion", 1}, {"provider", "qweather"}, {"apiHost", "api.example.com"},
                          {"projectId", "PROJ"}, {"credentialId", "CRED-0001"}};
    test::write_file(file(kWeatherProviderFile), binding.dump());
    EXPECT_EQ(run(Action::use_qweather).error(), "请先绑定和风天气") << "no key yet";
    ASSERT_TRUE(run(Action::generate_key));
    auto selected = run(Action::use_qweather);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ((*selected)["providerId"], "qweather");
    EXPECT_EQ((*selected)["projectIdLabel"], "••••");
    EXPECT_EQ((*selected)["apiHostLabel"], "api.example.com");
    EXPECT_EQ((*run(Action::use_open_meteo))["providerId"], "open-meteo");

    for (const char* other : {"\"QWeather\"", "5", "{}"}) {
        test::write_file(file(kWeatherSelectionFile), other);
        EXPECT_EQ((*run(Action::status))["providerId"], "qweather") << other;
    }
    test::write_file(file(kWeatherSelectionFile), "not json");
    const auto before = services_->weather_revision.load();
    EXPECT_EQ(run(Action::generate_key).error(), "本机配置格式错误，原有配置已保留");
    EXPECT_EQ(services_->weather_revision.load(), before + 1) << "the action took effect before the status failed";

    ASSERT_TRUE(run(Action::clear));
    for (auto name : {kWeatherProviderFile, kWeatherPrivateKeyFile, kWeatherPublicKeyFile}) {
        EXPECT_FALSE(fs::exists(file(name))) << name;
    }
    test::write_file(file(kWeatherSelectionFile), "5");
    EXPECT_EQ((*run(Action::status))["providerId"], "open-meteo");
}

TEST_F(WeatherSetupTest, OnlyTheMainWindowMaySetUp) {
    EXPECT_EQ(run(Action::status, std::nullopt, "settings").error(), "本机天气配置只允许主窗口访问");
    EXPECT_FALSE(fs::exists(folder_.path() / "config"));
}

}  // namespace
}  // namespace quorvel::services
