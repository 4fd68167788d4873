#pragma once
// The local binding to the signed weather provider: "weather-provider.json" in
// the configuration folder with the rules that make it valid, and the key pair
// files "qweather-ed25519-private.pem" / "qweather-ed25519-public.pem" with
// their PEM layout. Nothing is cached: every signed request loads both again,
// so a file the setup changed takes effect with the next request.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "services/ed25519_key.hpp"
#include "support/result.hpp"

namespace quorvel::services {

inline constexpr std::string_view kWeatherProviderFile = "weather-provider.json";
inline constexpr std::string_view kWeatherSelectionFile = "weather-provider.json.provider.json";
inline constexpr std::string_view kWeatherPrivateKeyFile = "qweather-ed25519-private.pem";
inline constexpr std::string_view kWeatherPublicKeyFile = "qweather-ed25519-public.pem";

inline constexpr std::string_view kPkcs8PemLabel = "PRIVATE KEY";
inline constexpr std::string_view kSpkiPemLabel = "PUBLIC KEY";

inline constexpr const char* kWeatherConfigMalformed = "本机天气配置格式错误，原有配置已保留";
inline constexpr const char* kWeatherPrivateKeyUnusable = "本机和风私钥不可用";
inline constexpr const char* kWeatherNotBound = "请先绑定和风天气";

// None without the file; the stored object, unchanged, when it holds
// schemaVersion 1, provider "qweather", and non-blank apiHost, projectId and
// credentialId (in that order), the apiHost passing the API-host check. Errors:
// the configuration file texts, "本机天气配置格式错误，原有配置已保留", then the
// API-host texts.
Result<std::optional<nlohmann::json>> load_weather_provider_config(const std::filesystem::path& config_dir);

// None without the key file; the key pair otherwise. The PEM may use CR LF and
// any label; its Base64 must be canonical. "本机和风私钥不可用" for a file that
// is not UTF-8, not Base64 or not an Ed25519 PKCS#8 document; the file texts
// for a file that cannot be read.
Result<std::optional<Ed25519KeyPair>> load_qweather_private_key(const std::filesystem::path& config_dir);

// RFC 7468 text: the begin line, Base64 in lines of 64, the end line; every
// line ends with one line feed.
std::string pem_encode(std::string_view label, std::string_view bytes);

// The public key file's text: one Base64 line of 60 characters between markers.
std::string encode_ed25519_public_pem(const Ed25519KeyPair& pair);

}  // namespace quorvel::services
