#pragma once
// The language-model provider setting: "intelligence-provider.json" in the
// configuration folder holds the API base, the model and the user's token,
// sealed with AES-256-GCM. The sealing key lives in the credential store (entry
// "intelligence-provider-key-v1", standard Base64 of 32 random bytes), never
// beside the file it protects.
//
// The sealed token is "v1.<nonce>.<tag>.<ciphertext>" (tag before ciphertext),
// each part unpadded Base64url, the nonce 12 bytes, the tag 16, no associated
// data.
//
// Nothing here writes on a failed load or open; the texts ending in
// "原有配置已保留" say so to the user. No lock of its own: the setup command
// holds `setup_lock` while it writes, readers rely on the atomic replace.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::platform {
class CredentialStore;
class RandomSource;
}  // namespace quorvel::platform

namespace quorvel::services {

inline constexpr const char* kIntelligenceConfigMalformed = "本机模型配置格式错误，原有配置已保留";
inline constexpr const char* kModelCredentialMalformed = "本机模型凭据格式无效";
inline constexpr const char* kModelCredentialUnopenable = "本机模型凭据无法解密，原有配置已保留";
inline constexpr const char* kModelCredentialNotUtf8 = "本机模型凭据编码无效";
inline constexpr const char* kIntelligenceKeyMissing = "本机模型密钥缺失，原有配置已保留";
inline constexpr const char* kIntelligenceKeyInvalid = "本机模型密钥无效";
inline constexpr const char* kModelCredentialSealFailed = "模型凭据加密失败";

inline constexpr std::string_view kIntelligenceConfigFile = "intelligence-provider.json";
inline constexpr std::string_view kIntelligenceKeyEntry = "intelligence-provider-key-v1";
inline constexpr std::string_view kDefaultIntelligenceModel = "deepseek-flash";
inline constexpr std::string_view kDefaultIntelligenceEndpoint = "deepseek-api";
inline constexpr std::size_t kIntelligenceKeyBytes = 32;
inline constexpr std::size_t kSealNonceBytes = 12;
inline constexpr std::size_t kSealTagBytes = 16;

// Where the setting lives and what it is sealed with. The default base URL is
// the default provider's origin (endpoint "deepseek-api"); its host decides the
// model normalisation.
struct IntelligenceStorage {
    std::filesystem::path config_dir;
    platform::CredentialStore* credentials = nullptr;
    std::string credential_service;
    platform::RandomSource* random = nullptr;
    std::string default_base_url;
};

// The setting of this process: the folder, the process-wide credential store and
// random source, and the endpoint table's default provider.
IntelligenceStorage system_intelligence_storage(std::filesystem::path config_dir);

// The stored object with its model normalised (other members kept as they are),
// or the defaults {schemaVersion 1, the default base URL, "deepseek-flash",
// encryptedToken null} when there is no file; the defaults are not written.
Result<nlohmann::json> load_intelligence_provider_config(const IntelligenceStorage& storage);

// The model as callers see it: empty gives "deepseek-flash", and the retired
// names "deepseek-v4-flash" and "deepseek-v4-flash-vision-exp" do too on the
// default provider's host.
std::string normalised_intelligence_model(std::string_view model, std::string_view base_host,
                                          std::string_view default_host);

// None when the object holds no token text; the token otherwise. The key is not
// touched without a token.
Result<std::optional<std::string>> decrypt_model_credential(const IntelligenceStorage& storage,
                                                            const nlohmann::json& config);

// Seals `token` under the stored key (created on first use) with a fresh nonce.
Result<std::string> encrypt_model_credential(const IntelligenceStorage& storage, std::string_view token);

// The 32-byte key. Missing: "本机模型密钥缺失，原有配置已保留" unless `create`,
// which stores a new random one. A store that cannot be read or written reads
// as the unreadable-configuration text.
Result<std::string> load_or_create_intelligence_key(const IntelligenceStorage& storage, bool create);

// Removes the key from the credential store (clearing local data); a missing
// entry is a success.
Status forget_intelligence_key(platform::CredentialStore& credentials, const std::string& service);

// The sealing itself, for a given key and nonce.
Result<std::string> seal_model_token(std::string_view key, std::string_view nonce, std::string_view token);
Result<std::string> open_model_token(std::string_view key, std::string_view sealed);

}  // namespace quorvel::services
