/*
 * Loads the model provider setting and keeps its token sealed with AES-256-GCM under a key held in
 * the credential store. The config file carries only the sealed text, so opening a token needs
 * both the file and the store entry. Loading falls back to defaults when no file exists, then
 * checks shape and address and adjusts the model name. Sealing may create the key on first use,
 * while opening never does. The storage object passed to these functions supplies the folder, the
 * store and the random source.
 */
#include "services/local_intelligence_config.hpp"

#include <climits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "app/preferences.hpp"
#include "platform/credential_store.hpp"
#include "platform/random_source.hpp"
#include "services/local_config.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

using nlohmann::json;

// Leads each sealed text, and parsing refuses any other value, so changing it makes tokens already
// stored unreadable.
constexpr std::string_view kSealVersion = "v1";

// Keeps empty parts and returns at least one: "v1..x" gives "v1", "" and "x". The exact count of
// four in the caller depends on this.
std::vector<std::string_view> split_at_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

struct SealedToken {
    std::string nonce;
    std::string tag;
    std::string ciphertext;
};

Result<SealedToken> parse_sealed_token(std::string_view text) {
    auto parts = split_at_dots(text);
    if (parts.size() != 4 || parts[0] != kSealVersion) return fail(kModelCredentialMalformed);
    auto nonce = base64_decode_url_unpadded(parts[1]);
    auto tag = base64_decode_url_unpadded(parts[2]);
    auto ciphertext = base64_decode_url_unpadded(parts[3]);
    // Exact sizes are required because GCM would also verify a shortened tag, which proves less.
    // The ciphertext has no fixed length.
    if (!nonce || !tag || !ciphertext || nonce->size() != kSealNonceBytes || tag->size() != kSealTagBytes) {
        return fail(kModelCredentialMalformed);
    }
    return SealedToken{std::move(nonce).value(), std::move(tag).value(), std::move(ciphertext).value()};
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// OpenSSL takes lengths as `int`, so a larger size would be cut by the casts below; the margin
// keeps sizes clear of the limit.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX - 64); }

// Ciphertext and tag; none when OpenSSL fails.
std::optional<std::pair<std::string, std::string>> gcm_encrypt(std::string_view key, std::string_view nonce,
                                                               std::string_view plaintext) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || key.size() != kIntelligenceKeyBytes || !fits_int(plaintext.size())) return std::nullopt;
    // GCM adds no padding, so the output is exactly as long as the input.
    std::string ciphertext(plaintext.size(), '\0');
    std::string tag(kSealTagBytes, '\0');
    int length = 0;
    int final_length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce read. The tag exists only after the final step. The chain stops at the first call
    // that fails.
    const bool ok =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(context.get(), bytes(ciphertext), &length, bytes(plaintext),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), bytes(ciphertext) + length, &final_length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagBytes), tag.data()) == 1;
    if (!ok) return std::nullopt;
    return std::make_pair(std::move(ciphertext), std::move(tag));
}

// The plaintext; none when the tag does not authenticate.
std::optional<std::string> gcm_decrypt(std::string_view key, const SealedToken& sealed) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || key.size() != kIntelligenceKeyBytes || !fits_int(sealed.ciphertext.size())) return std::nullopt;
    std::string plaintext(sealed.ciphertext.size(), '\0');
    // A copy, because the control call takes a pointer to non-const data.
    std::string tag = sealed.tag;
    int length = 0;
    int final_length = 0;
    // The final step is the one that verifies the tag, so the tag must be set before it. Until
    // then `plaintext` holds unauthenticated bytes, and for that reason it is returned only when
    // the whole chain succeeds.
    const bool ok =
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealed.nonce.size()),
                            nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(sealed.nonce)) == 1 &&
        EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(sealed.ciphertext),
                          static_cast<int>(sealed.ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &final_length) == 1;
    if (!ok) return std::nullopt;
    return plaintext;
}

// An address that does not parse gives an empty host, which the model name check treats as
// matching nothing.
std::string host_of(std::string_view url) {
    auto parsed = parse_web_url(url);
    return parsed ? parsed->host : std::string();
}

// Has the same shape as a stored file, so a first run passes through the same checks as a later
// one.
json default_config(const IntelligenceStorage& storage) {
    json config = json::object();
    config["schemaVersion"] = 1;
    config["baseUrl"] = storage.default_base_url;
    config["model"] = kDefaultIntelligenceModel;
    config["encryptedToken"] = nullptr;
    return config;
}

bool has_stored_shape(const json& config) {
    if (!config.is_object()) return false;
    auto version = config.find("schemaVersion");
    // The integer test comes before `get`, so a version written as 1.0 or "1" is refused instead
    // of converted.
    if (version == config.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
    auto base_url = config.find("baseUrl");
    if (base_url == config.end() || !base_url->is_string()) return false;
    auto model = config.find("model");
    if (model == config.end() || !model->is_string()) return false;
    auto token = config.find("encryptedToken");
    return token == config.end() || token->is_null() || token->is_string();
}

Status credential_store_usable(const IntelligenceStorage& storage) {
    // `create_intelligence_key` uses the pointer without testing it and relies on this check
    // having run first.
    if (!storage.credentials) return fail(kConfigUnreadable);
    if (!storage.credentials->open(storage.credential_service, std::string(kIntelligenceKeyEntry))) {
        return fail(kConfigUnreadable);
    }
    return {};
}

Result<std::string> create_intelligence_key(const IntelligenceStorage& storage) {
    if (!storage.random) return fail(kModelCredentialSealFailed);
    auto key = platform::random_bytes(*storage.random, kIntelligenceKeyBytes);
    if (!key) return fail(kModelCredentialSealFailed);
    const std::string entry(kIntelligenceKeyEntry);
    // The key is stored before it is handed out; if the write fails nothing gets sealed, so no
    // token depends on a key that was lost.
    if (!storage.credentials->write(storage.credential_service, entry, base64_encode_standard(*key))) {
        return fail(kConfigUnreadable);
    }
    return key;
}

}  // namespace

IntelligenceStorage system_intelligence_storage(std::filesystem::path config_dir) {
    IntelligenceStorage storage;
    storage.config_dir = std::move(config_dir);
    storage.credentials = &platform::credential_store();
    storage.credential_service = std::string(app::kCredentialService);
    storage.random = &platform::system_random();
    storage.default_base_url = endpoints().url(kDefaultIntelligenceEndpoint);
    return storage;
}

std::string normalised_intelligence_model(std::string_view model, std::string_view base_host,
                                          std::string_view default_host) {
    if (model.empty()) return std::string(kDefaultIntelligenceModel);
    const bool retired = model == "deepseek-v4-flash" || model == "deepseek-v4-flash-vision-exp";
    // The listed names are replaced only on the default host, since another service may offer a
    // model under the same name. An unknown default host leaves the name alone.
    if (retired && !default_host.empty() && base_host == default_host) return std::string(kDefaultIntelligenceModel);
    return std::string(model);
}

Result<json> load_intelligence_provider_config(const IntelligenceStorage& storage) {
    auto stored = parse_local_config(storage.config_dir / kIntelligenceConfigFile);
    if (!stored) return std::move(stored).take_error();
    json config = *stored ? std::move(**stored) : default_config(storage);
    if (!has_stored_shape(config)) return fail(kIntelligenceConfigMalformed);
    auto base_url = validate_api_base_url(config["baseUrl"].get<std::string>(), false);
    if (!base_url) return std::move(base_url).take_error();
    // Changes only the loaded copy; the file keeps the old name until the next save.
    config["model"] = normalised_intelligence_model(config["model"].get<std::string>(), base_url->host,
                                                    host_of(storage.default_base_url));
    return config;
}

Result<std::optional<std::string>> decrypt_model_credential(const IntelligenceStorage& storage, const json& config) {
    auto token = config.find("encryptedToken");
    if (token == config.end() || !token->is_string()) return std::optional<std::string>{};
    const auto& text = token->get_ref<const std::string&>();
    // Parsed first so that malformed text is reported as such without touching the credential
    // store; `open_model_token` parses it again to use the parts.
    if (auto parsed = parse_sealed_token(text); !parsed) return std::move(parsed).take_error();
    // No key is created here, because a new one could never open a token sealed under the old.
    auto key = load_or_create_intelligence_key(storage, false);
    if (!key) return std::move(key).take_error();
    auto opened = open_model_token(*key, text);
    if (!opened) return std::move(opened).take_error();
    return std::optional<std::string>{std::move(opened).value()};
}

Result<std::string> encrypt_model_credential(const IntelligenceStorage& storage, std::string_view token) {
    auto key = load_or_create_intelligence_key(storage, true);
    if (!key) return std::move(key).take_error();
    if (!storage.random) return fail(kModelCredentialSealFailed);
    // Every seal draws a fresh nonce. Using one twice under the same key would break both the
    // secrecy and the authentication of GCM.
    auto nonce = platform::random_bytes(*storage.random, kSealNonceBytes);
    if (!nonce) return fail(kModelCredentialSealFailed);
    return seal_model_token(*key, *nonce, token);
}

Result<std::string> load_or_create_intelligence_key(const IntelligenceStorage& storage, bool create) {
    if (auto usable = credential_store_usable(storage); !usable) return std::move(usable).take_error();
    auto stored = storage.credentials->read(storage.credential_service, std::string(kIntelligenceKeyEntry));
    if (!stored) return fail(kConfigUnreadable);
    // A failed read was handled above, so an empty value here means the entry does not exist. Only
    // this case may lead to a new key.
    if (!*stored) {
        if (!create) return fail(kIntelligenceKeyMissing);
        return create_intelligence_key(storage);
    }
    const std::string& text = **stored;
    if (!is_valid_utf8(text)) return fail(kIntelligenceKeyInvalid);
    auto key = base64_decode_standard(support::trim_ascii_space(text));
    // A damaged entry is an error and is not replaced, since a new key would make the token
    // already stored impossible to open.
    if (!key || key->size() != kIntelligenceKeyBytes) return fail(kIntelligenceKeyInvalid);
    return key;
}

// Leaves the config file alone: a token still stored there then fails with the missing-key error,
// and sealing a new one creates a new key.
Status forget_intelligence_key(platform::CredentialStore& credentials, const std::string& service) {
    const std::string entry(kIntelligenceKeyEntry);
    if (auto opened = credentials.open(service, entry); !opened) return opened;
    return credentials.remove(service, entry);
}

Result<std::string> seal_model_token(std::string_view key, std::string_view nonce, std::string_view token) {
    if (nonce.size() != kSealNonceBytes) return fail(kModelCredentialSealFailed);
    auto sealed = gcm_encrypt(key, nonce, token);
    if (!sealed) return fail(kModelCredentialSealFailed);
    // The text is version, nonce, tag, ciphertext, while the pair from `gcm_encrypt` is ciphertext
    // then tag, hence `second` before `first`.
    return std::string(kSealVersion) + "." + base64_encode_url_unpadded(nonce) + "." +
           base64_encode_url_unpadded(sealed->second) + "." + base64_encode_url_unpadded(sealed->first);
}

Result<std::string> open_model_token(std::string_view key, std::string_view text) {
    auto sealed = parse_sealed_token(text);
    if (!sealed) return std::move(sealed).take_error();
    auto plaintext = gcm_decrypt(key, *sealed);
    // A wrong key and an altered text look the same here, because both show up only as a tag that
    // does not match.
    if (!plaintext) return fail(kModelCredentialUnopenable);
    if (!is_valid_utf8(*plaintext)) return fail(kModelCredentialNotUtf8);
    return std::move(plaintext).value();
}

}  // namespace quorvel::services
