#pragma once
// The encrypted envelope of the preferences file: a JSON object naming the format,
// with the Base64 (standard alphabet, unpadded) nonce and AES-256-GCM ciphertext of
// the document's JSON text. Reading and writing work on text only; the store in
// app/preferences.hpp deals with the files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::app {

// Bound to every envelope of this format and version; writer and reader share it.
inline constexpr std::string_view kPreferencesAssociatedData = "quorvel-weather:preferences.v1:aead";
inline constexpr std::size_t kPreferencesKeyBytes = 32;
inline constexpr std::size_t kPreferencesNonceBytes = 12;

// The document of an envelope text, or what is wrong with it: "加密信封格式无效：…",
// "不支持的应用偏好加密格式", "偏好 nonce 编码无效：…", "偏好 nonce 长度无效",
// "偏好密文编码无效：…", "偏好解密密钥长度无效", "应用偏好完整性校验失败" or
// "应用偏好内容无效：…". The decrypted text is wiped before returning.
Result<nlohmann::json> open_preferences_envelope(std::string_view text, std::string_view key);

// The envelope text of `plaintext` sealed under `key` with `nonce` (kPreferencesNonceBytes);
// none when the key or nonce has the wrong size or OpenSSL fails.
std::optional<std::string> seal_preferences_envelope(std::string_view key, std::string_view nonce,
                                                     std::string_view plaintext);

}  // namespace quorvel::app
