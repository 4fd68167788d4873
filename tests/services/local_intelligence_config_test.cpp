/*
 * Tests how the model provider setting is stored: a JSON file holds the address, the model name
 * and a sealed token, while the key that opens the token lives in a credential store. The first
 * tests take sealing and name handling alone; the rest use a fixture with a temporary folder and
 * an in-memory store. A setup request ties these parts together, either saving new input or just
 * answering the status. Many tests therefore check the answer, the file and the store after one
 * call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "platform/random_source.hpp"
#include "services/local_config.hpp"
#include "services/local_intelligence.hpp"
#include "services/local_intelligence_config.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::services {
namespace {

using nlohmann::json;
using Operation = platform::MemoryCredentialStore::Operation;

const std::string kService = "com.quorvel.weather";
// This name is not part of the storage passed in, so it has to match the entry that the tested
// code looks up; otherwise store_key() and peek() would reach a different item.
const std::string kEntry = "intelligence-provider-key-v1";
// Standard Base64 of the 32 bytes 0 to 31, as the fixed vector test asserts: 44 characters
// including one "=".
const std::string kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Four parts joined by dots: version, 12-byte nonce, 16-byte tag and ciphertext, the binary ones
// in URL-safe Base64 without padding. The ciphertext is as long as the token, here 15 bytes or 20
// characters.
const std::string kSealed = "v1.AAECAwQFBgcICQoL.q6PMF8YJgvsIwfAmfTkVJA.NGn7arCKsG3oLbr_1JoM";

// Gives the bytes 0, 1, 2 and so on. The first is a zero byte, so the text is built by count and
// must not pass through a C string.
std::string counting_bytes(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Gives each test its own folder, credential store and services. storage() builds a new value on
// every call, but it points at the same store and folder, so what one call saves the next one
// sees.
class IntelligenceSetting : public testing::Test {
protected:
    IntelligenceStorage storage() {
        IntelligenceStorage s;
        // This subfolder does not exist at the start, which lets a test prove that loading alone
        // creates nothing.
        s.config_dir = folder_.path() / "config";
        s.credentials = &credentials_;
        s.credential_service = kService;
        s.random = &platform::system_random();
        s.default_base_url = "https://api.deepseek.com";
        return s;
    }
    // The function captures the fixture by pointer, so it must not be called after the test has
    // ended.
    IntelligenceStorageSource source() {
        return [this]() -> Result<IntelligenceStorage> { return storage(); };
    }
    std::filesystem::path config_file() const { return folder_.path() / "config" / "intelligence-provider.json"; }
    void store_config(const std::string& text) { test::write_file(config_file(), text); }
    // Puts a key text straight into the store, past the code that creates or checks keys, so that
    // damaged ones can be planted.
    void store_key(const std::string& text = kKeyText) { credentials_.put(kService, kEntry, text); }

    Result<json> setup(const std::optional<json>& input, const std::string& window = "main") {
        return intelligence_setup_request(services_, window, source(), input);
    }
    // Turns both outcomes into one string. A success begins with "(ok) ", so a test can recognise
    // it by a first character of '('.
    std::string setup_error(const json& input) {
        auto answer = setup(input);
        return answer ? "(ok) " + answer->dump() : answer.error();
    }

    test::TempDir folder_;
    platform::MemoryCredentialStore credentials_;
    LocalServices services_;
};

TEST(SealedToken, TheFixedVectorSealsAndOpens) {
    const std::string key = counting_bytes(32);
    ASSERT_EQ(base64_encode_standard(key), kKeyText);
    // Sealing normally depends on a random nonce; passing it in makes the result repeatable, so
    // any change to the stored format shows up here.
    EXPECT_EQ(seal_model_token(key, counting_bytes(12), "sk-quorvel-test").value(), kSealed);
    EXPECT_EQ(open_model_token(key, kSealed).value(), "sk-quorvel-test");
}

TEST(SealedToken, MalformedAndForgedTextsAreRefused) {
    const std::string key = counting_bytes(32);
    const std::string nonce = "AAECAwQFBgcICQoL";
    const std::string tag = "q6PMF8YJgvsIwfAmfTkVJA";
    const std::string cipher = "NGn7arCKsG3oLbr_1JoM";
    struct Case {
        std::string text;
        const char* error;
    };
    // Texts with a wrong version, a wrong number of parts, padding, a "+" from the standard
    // alphabet, an 11-byte nonce or a 15-byte tag are malformed. A well-formed text that fails
    // authentication gets a different error.
    const Case cases[] = {
        {"v1." + nonce + "." + tag, kModelCredentialMalformed},
        {"v2." + nonce + "." + tag + "." + cipher, kModelCredentialMalformed},
        {"v1." + nonce + "." + tag + "==." + cipher, kModelCredentialMalformed},
        {"v1." + nonce + "." + tag + "." + cipher + ".x", kModelCredentialMalformed},
        {"v1." + base64_encode_url_unpadded(counting_bytes(11)) + "." + tag + "." + cipher, kModelCredentialMalformed},
        {"v1." + nonce + "." + base64_encode_url_unpadded(counting_bytes(15)) + "." + cipher,
         kModelCredentialMalformed},
        {"v1." + nonce + "." + tag + ".NGn7arCKsG3oLbr+1JoM", kModelCredentialMalformed},
        // One changed ciphertext byte, and the tag of another text.
        {"v1." + nonce + "." + tag + ".NGn7arCKsG3oLbr_1JoN", kModelCredentialUnopenable},
        {"v1." + nonce + ".r6PMF8YJgvsIwfAmfTkVJA." + cipher, kModelCredentialUnopenable},
    };
    for (const auto& c : cases) {
        auto opened = open_model_token(key, c.text);
        ASSERT_FALSE(opened) << c.text;
        EXPECT_EQ(opened.error(), c.error) << c.text;
    }
    // Sealing takes any bytes, so this text authenticates correctly and is refused only
    // afterwards, for not being UTF-8. That is the third kind of failure.
    auto not_utf8 = seal_model_token(key, counting_bytes(12), "\xFF\xFEtoken");
    EXPECT_EQ(open_model_token(key, *not_utf8).error(), kModelCredentialNotUtf8);
}

// An empty name becomes the default on any host. A retired name is replaced only when the host
// equals the default host, since another server may still offer a model under it. A single space
// is not empty here: this function does not trim.
TEST(ModelName, RetiredNamesAreRenamedOnlyOnTheDefaultHost) {
    struct Case {
        const char* model;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"", "api.deepseek.com", "deepseek-flash"},
        {"", "127.0.0.1", "deepseek-flash"},
        {"deepseek-v4-flash", "api.deepseek.com", "deepseek-flash"},
        {"deepseek-v4-flash-vision-exp", "api.deepseek.com", "deepseek-flash"},
        {"deepseek-v4-flash", "llm.example.org", "deepseek-v4-flash"},
        {"deepseek-reasoner", "api.deepseek.com", "deepseek-reasoner"},
        {" ", "api.deepseek.com", " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalised_intelligence_model(c.model, c.host, "api.deepseek.com"), c.expected) << c.model;
    }
}

TEST_F(IntelligenceSetting, WithoutAFileTheDefaultsHoldAndNothingIsCreated) {
    auto config = load_intelligence_provider_config(storage());
    ASSERT_TRUE(config) << config.error();
    // The object prints its keys in byte order, so the whole text can be compared without
    // depending on insertion order.
    EXPECT_EQ(config->dump(),
              R"({"baseUrl":"https://api.deepseek.com","encryptedToken":null,"model":"deepseek-flash","schemaVersion":1})");
    // No sealed token is a success holding nothing, and it is decided without asking the
    // credential store for the key.
    auto token = decrypt_model_credential(storage(), *config);
    ASSERT_TRUE(token);
    EXPECT_FALSE(*token);
    EXPECT_EQ(credentials_.calls(Operation::read), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "config"));
}

TEST_F(IntelligenceSetting, TheStoredShapeIsChecked) {
    struct Case {
        std::string text;
        std::string expected;  // the loaded object, or the error
    };
    // The version must be the integer 1, so 1.0 and "1" are refused. Text that is not JSON gets
    // kConfigMalformed, while valid JSON of the wrong shape gets kIntelligenceConfigMalformed.
    // Accepted files keep their address text and unknown members; only the model name is
    // normalised, with the host compared regardless of case.
    const Case cases[] = {
        {R"({"schemaVersion":2,"baseUrl":"https://a.example","model":"m"})", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":1.0,"baseUrl":"https://a.example","model":"m"})", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":"1","baseUrl":"https://a.example","model":"m"})", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":1,"baseUrl":5,"model":"m"})", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":1,"baseUrl":"https://a.example"})", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":1,"baseUrl":"https://a.example","model":"m","encryptedToken":7})",
         kIntelligenceConfigMalformed},
        {R"([1])", kIntelligenceConfigMalformed},
        {R"({"schemaVersion":1,)", kConfigMalformed},
        {R"({"schemaVersion":1,"baseUrl":"https://a.example/v1?x=1","model":"m"})", kApiUrlRefused},
        {R"({"schemaVersion":1,"baseUrl":"https://me@a.example/v1","model":"m"})", kApiUrlRefused},
        {R"({"schemaVersion":1,"baseUrl":"a.example/v1","model":"m"})", kApiUrlInvalid},
        {R"({"schemaVersion":1,"baseUrl":"https://a.example/api/v1/","model":"","extra":{"kept":true}})",
         R"({"baseUrl":"https://a.example/api/v1/","extra":{"kept":true},"model":"deepseek-flash","schemaVersion":1})"},
        {R"({"schemaVersion":1,"baseUrl":"https://API.deepseek.com","model":"deepseek-v4-flash","encryptedToken":null})",
         R"({"baseUrl":"https://API.deepseek.com","encryptedToken":null,"model":"deepseek-flash","schemaVersion":1})"},
    };
    for (const auto& c : cases) {
        store_config(c.text);
        auto config = load_intelligence_provider_config(storage());
        EXPECT_EQ(config ? config->dump() : config.error(), c.expected) << c.text;
    }
}

TEST_F(IntelligenceSetting, TheKeyLivesInTheCredentialStore) {
    // The second argument says whether a missing key may be created. With false, a missing key is
    // an error.
    auto missing = load_or_create_intelligence_key(storage(), false);
    EXPECT_EQ(missing.error(), kIntelligenceKeyMissing);

    // A trailing line end around the stored key is tolerated, but a wrong length, lost padding or
    // a stray byte is not.
    store_key(kKeyText + "\r\n");
    EXPECT_EQ(load_or_create_intelligence_key(storage(), false).value(), counting_bytes(32));
    store_key(base64_encode_standard(counting_bytes(31)));
    // Even when creation is allowed, a damaged key is reported and not replaced by a new one.
    EXPECT_EQ(load_or_create_intelligence_key(storage(), true).error(), kIntelligenceKeyInvalid);
    store_key(kKeyText.substr(0, 43));
    EXPECT_EQ(load_or_create_intelligence_key(storage(), false).error(), kIntelligenceKeyInvalid);
    store_key("\xFF" + kKeyText);
    EXPECT_EQ(load_or_create_intelligence_key(storage(), false).error(), kIntelligenceKeyInvalid);

    credentials_.fail_on(Operation::read, "locked");
    // A failed read is not the same as a missing key. Creating one here would leave tokens sealed
    // under the old key impossible to open.
    EXPECT_EQ(load_or_create_intelligence_key(storage(), true).error(), kConfigUnreadable);
    credentials_.fail_on(Operation::read, std::nullopt);
    credentials_.fail_on(Operation::open, "no store");
    EXPECT_EQ(load_or_create_intelligence_key(storage(), false).error(), kConfigUnreadable);
}

TEST_F(IntelligenceSetting, SealingCreatesOneKeyAndFreshNonces) {
    auto first = encrypt_model_credential(storage(), "sk-one");
    auto second = encrypt_model_credential(storage(), "sk-one");
    ASSERT_TRUE(first && second);
    // The same token sealed twice gives different texts because each sealing draws a new nonce.
    EXPECT_NE(*first, *second);
    const auto key_text = credentials_.peek(kService, kEntry);
    ASSERT_TRUE(key_text);
    EXPECT_EQ(key_text->size(), 44u);
    EXPECT_EQ(base64_decode_standard(*key_text)->size(), 32u);
    // Both texts open although only one entry is used, so the second sealing reused the key that
    // the first one created.
    for (const auto& sealed : {*first, *second}) {
        EXPECT_EQ(decrypt_model_credential(storage(), json{{"encryptedToken", sealed}}).value(), "sk-one");
    }

    // Only writes fail, so the removal on the next line still works. Sealing then needs a new key
    // that cannot be stored, and it must fail: a token sealed with a lost key could not be opened
    // again.
    credentials_.fail_on(Operation::write, "read-only");
    ASSERT_TRUE(credentials_.remove(kService, kEntry));
    EXPECT_EQ(encrypt_model_credential(storage(), "sk-two").error(), kConfigUnreadable);
}

TEST_F(IntelligenceSetting, ASavedTokenIsSealedAndOnlyItsLabelComesBack) {
    // Outer whitespace is trimmed from all three values, and the address also loses its final
    // slash before it is saved.
    auto status = setup(json{{"baseUrl", " http://127.0.0.1:8080/v1/ "}, {"model", " deepseek-flash "},
                             {"apiToken", " sk-quorvel-test\t"}});
    ASSERT_TRUE(status) << status.error();
    // The token has 15 characters, so 11 are hidden; the label caps that at eight bullets and
    // shows "test".
    EXPECT_EQ(status->dump(),
              R"({"baseUrl":"http://127.0.0.1:8080/v1","configurationSupported":true,"configured":true,)"
              R"("message":"模型凭据已加密保存在本机","model":"deepseek-flash","tokenLabel":"••••••••test"})");

    const std::string file = test::read_file(config_file());
    EXPECT_EQ(file.find("sk-quorvel-test"), std::string::npos);
    const json stored = json::parse(file);
    EXPECT_EQ(file, stored.dump(2)) << "two-space indentation, keys in byte order, no final line end";
    EXPECT_EQ(stored["schemaVersion"], 1);
    // Opens the stored token by hand with the key from the store, which proves that the file and
    // the store fit together without relying on the setup request.
    EXPECT_EQ(open_model_token(*base64_decode_standard(*credentials_.peek(kService, kEntry)),
                               stored["encryptedToken"].get<std::string>())
                  .value(),
              "sk-quorvel-test");

    // Without "apiToken" the token stays; the other members a newer version wrote stay too.
    json kept = stored;
    kept["future"] = {{"b", 1}, {"a", 2}};
    store_config(kept.dump());
    status = setup(json{{"baseUrl", "https://llm.example.org"}, {"model", "m"}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["tokenLabel"], "••••••••test");
    const json after = json::parse(test::read_file(config_file()));
    // The sealed text is carried over unchanged. Sealing it again would have drawn a new nonce and
    // produced a different text.
    EXPECT_EQ(after["encryptedToken"], stored["encryptedToken"]);
    EXPECT_EQ(after["future"], kept["future"]);
    EXPECT_EQ(after["baseUrl"], "https://llm.example.org");
}

TEST_F(IntelligenceSetting, TokensAreRemovedByBlankOrNull) {
    for (const json& token : {json("   "), json(nullptr)}) {
        // Saves a real token first in each round, so the removal that follows has something to
        // remove.
        ASSERT_TRUE(setup(json{{"baseUrl", "https://api.deepseek.com"}, {"model", "m"}, {"apiToken", "sk-abcdef"}}));
        auto status = setup(json{{"baseUrl", "https://api.deepseek.com"}, {"model", "m"}, {"apiToken", token}});
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->dump(),
                  R"({"baseUrl":"https://api.deepseek.com","configurationSupported":true,"configured":false,)"
                  R"("message":"未配置 Token，将使用本地简报引擎","model":"m","tokenLabel":null})");
        EXPECT_TRUE(json::parse(test::read_file(config_file()))["encryptedToken"].is_null());
    }
}

TEST_F(IntelligenceSetting, RefusedInputsWriteNothing) {
    const json good{{"baseUrl", "https://api.deepseek.com"}, {"model", "m"}};
    // Copies the good input and changes one member, so each case built this way is refused for a
    // single reason.
    auto with = [&](const char* key, json value) {
        json input = good;
        input[key] = std::move(value);
        return input;
    };
    struct Case {
        json input;
        std::string error;
    };
    // Lengths are limited to 200 for the model and 8192 for the token. An ideographic space counts
    // as blank, so a model made of spaces is refused. Input that is not an object fails at the
    // address.
    const Case cases[] = {
        {json::array(), kIntelligenceBaseUrlInvalid},
        {json{{"model", "m"}}, kIntelligenceBaseUrlInvalid},
        {with("baseUrl", 42), kIntelligenceBaseUrlInvalid},
        {with("baseUrl", "http://llm.example.org/v1"), kApiUrlRefused},
        {with("baseUrl", "api.deepseek.com"), kApiUrlInvalid},
        {with("model", std::string(201, 'm')), kIntelligenceModelInvalid},
        {with("model", "  \xE3\x80\x80 "), kIntelligenceModelInvalid},
        {with("model", 3), kIntelligenceModelInvalid},
        {json{{"baseUrl", "https://api.deepseek.com"}}, kIntelligenceModelInvalid},
        {with("apiToken", 12), kIntelligenceTokenInvalid},
        {with("apiToken", " " + std::string(8193, 't') + " "), kIntelligenceTokenTooLong},
    };
    for (const auto& c : cases) EXPECT_EQ(setup_error(c.input), c.error) << c.input.dump();
    // Neither the file nor a key may exist after the refusals, so all checks have to finish before
    // the first write.
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_FALSE(credentials_.peek(kService, kEntry));

    EXPECT_EQ(setup_error(with("model", std::string(200, 'm')))[0], '(');
    EXPECT_EQ(setup_error(with("apiToken", std::string(8192, 't')))[0], '(');
    EXPECT_EQ(setup_error(good), setup_error(good)) << "saving is repeatable";
    // An empty object would fail at the address, so this error shows that the window is checked
    // before the input.
    EXPECT_EQ(setup(json::object(), "settings").error(), kMainWindowOnly);
}

TEST_F(IntelligenceSetting, ATokenThatCannotBeOpenedCanOnlyBeReplaced) {
    ASSERT_TRUE(setup(json{{"baseUrl", "https://api.deepseek.com"}, {"model", "m"}, {"apiToken", "sk-abcdef"}}));
    const std::string before = test::read_file(config_file());
    // Losing the key while the file stays leaves a sealed token that can no longer be opened.
    ASSERT_TRUE(credentials_.remove(kService, kEntry));

    // Without "apiToken" the old token would have to be kept, and that fails before the file is
    // touched. A new token needs nothing from the old one, so it is the way out of this state.
    EXPECT_EQ(setup_error(json{{"baseUrl", "https://api.deepseek.com"}, {"model", "other"}}), kIntelligenceKeyMissing);
    EXPECT_EQ(setup(std::nullopt).error(), kIntelligenceKeyMissing);
    EXPECT_EQ(test::read_file(config_file()), before);

    auto replaced = setup(json{{"baseUrl", "https://api.deepseek.com"}, {"model", "m"}, {"apiToken", "sk-new-token"}});
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ((*replaced)["tokenLabel"], "••••••••oken");
}

TEST_F(IntelligenceSetting, NullInputOnlyAnswersTheStatus) {
    store_config(R"({"schemaVersion":1,"baseUrl":"https://api.deepseek.com/","model":"deepseek-v4-flash"})");
    // An absent input and a JSON null mean the same: report the setting and save nothing.
    for (const auto& input : {std::optional<json>{}, std::optional<json>{json(nullptr)}}) {
        auto status = setup(input);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->dump(),
                  R"({"baseUrl":"https://api.deepseek.com/","configurationSupported":true,"configured":false,)"
                  R"("message":"未配置 Token，将使用本地简报引擎","model":"deepseek-flash","tokenLabel":null})");
    }
    // The answer shows the renamed model, but the file keeps the old name until something is
    // really saved.
    EXPECT_EQ(test::read_file(config_file()),
              R"({"schemaVersion":1,"baseUrl":"https://api.deepseek.com/","model":"deepseek-v4-flash"})");
    EXPECT_FALSE(std::filesystem::exists(local_config_temporary_path(config_file())));
}

TEST_F(IntelligenceSetting, AFolderThatCannotBeFoundIsReportedAfterTheWindowCheck) {
    auto no_folder = []() -> Result<IntelligenceStorage> { return fail(kConfigDirUnavailable); };
    EXPECT_EQ(intelligence_setup_request(services_, "main", no_folder, std::nullopt).error(), kConfigDirUnavailable);
    // The same failing source is passed, yet the window error wins, so the window is checked
    // before the folder is looked up.
    EXPECT_EQ(intelligence_setup_request(services_, "eew-test", no_folder, std::nullopt).error(), kMainWindowOnly);
}

}  // namespace
}  // namespace quorvel::services
