/*
 * Turns preferences text into an encrypted JSON envelope and back, without touching files. Sealing
 * encrypts the text, appends the authentication tag and renders the fields as JSON; opening parses
 * the fields strictly, checks the format, decodes, verifies the tag and parses the document. Both
 * directions must use the same associated data, tag position and Base64 form, or the reader
 * refuses what the writer made. No state is kept between calls.
 */
#include "app/preferences_envelope.hpp"

#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "support/base64.hpp"
#include "support/json_read.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;

// This version, the cipher name and the key scope are written into each envelope and compared on
// opening; changing one makes files saved earlier an unsupported format.
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::string_view kCipher = "AES-256-GCM";
constexpr std::string_view kKeyScope = "os-keyring-device";
constexpr std::size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on every return path, early failures included.
CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Ciphertext followed by the 16-byte tag; none when OpenSSL fails.
std::optional<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    auto context = new_context();
    // OpenSSL takes lengths as int, so larger input is refused before the casts below could
    // overflow; the margin leaves room for the tag.
    if (!context || plaintext.size() > static_cast<std::size_t>(INT32_MAX - 64)) return std::nullopt;
    std::string sealed(plaintext.size() + kTagBytes, '\0');
    int length = 0;
    // The order matters: cipher, nonce length, then key and nonce, then associated data (null
    // output, authenticated but not encrypted), then the plaintext. The chain stops at the first
    // failure.
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(kPreferencesAssociatedData),
                                static_cast<int>(kPreferencesAssociatedData.size())) == 1 &&
              EVP_EncryptUpdate(context.get(), bytes(sealed), &length, bytes(plaintext),
                                static_cast<int>(plaintext.size())) == 1;
    int final_length = 0;
    // GCM adds no padding, so the ciphertext must be exactly as long as the plaintext. The tag can
    // be fetched only after the final call, and goes right behind the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytes(sealed) + length, &final_length) == 1 &&
         static_cast<std::size_t>(length + final_length) == plaintext.size() &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(sealed) + plaintext.size()) == 1;
    if (!ok) return std::nullopt;
    return sealed;
}

// The plaintext; none when the tag does not verify (wrong key, changed bytes, too short).
std::optional<std::string> open_sealed(std::string_view key, std::string_view nonce, std::string_view sealed) {
    // Exactly 16 bytes is a tag over empty plaintext and is accepted; 15 is refused, which also
    // keeps the subtraction below from wrapping.
    if (sealed.size() < kTagBytes || sealed.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    auto context = new_context();
    if (!context) return std::nullopt;
    std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
    std::string tag(sealed.substr(ciphertext.size()));
    std::string plaintext(ciphertext.size(), '\0');
    int length = 0;
    // Mirrors the calls in seal. The decrypted bytes are not yet authenticated here; the expected
    // tag has to be set before the final call, which does the check.
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(kPreferencesAssociatedData),
                                static_cast<int>(kPreferencesAssociatedData.size())) == 1 &&
              EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext),
                                static_cast<int>(ciphertext.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) == 1;
    int final_length = 0;
    ok = ok && EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &final_length) == 1;
    if (!ok) {
        // Text whose tag did not verify must not reach the caller, and is wiped before its buffer
        // is freed.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

// Reads through the u16 reader and narrows: 300 passes that read and is refused below as not
// fitting u8. When the u16 read itself fails, the last "expected u16" in its message, 12
// characters, is rewritten to name u8.
Result<std::uint8_t> read_u8(const json& value) {
    auto wide = json_read::read<std::uint16_t>(value);
    if (!wide) {
        std::string error = wide.error();
        auto at = error.rfind("expected u16");
        if (at != std::string::npos) error.replace(at, 12, "expected u8");
        return fail(error);
    }
    if (*wide > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", *wide));
    return static_cast<std::uint8_t>(*wide);
}

struct Envelope {
    std::uint8_t format_version = 0;
    std::string cipher;
    std::string key_scope;
    std::string nonce;
    std::string ciphertext;
};

Result<Envelope> parse_envelope(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return fail("加密信封格式无效：" + parsed.error());
    json_read::RecordReader record(*parsed, "EncryptedEnvelope",
                                   {"formatVersion", "cipher", "keyScope", "nonce", "ciphertext"});
    Envelope envelope;
    const json* version = record.raw("formatVersion");
    // Called only to record the missing-field error in the reader; the check below must then
    // return, since `version` is null.
    if (version == nullptr) (void)record.required<std::uint16_t>("formatVersion");
    if (record.failed()) return fail("加密信封格式无效：" + record.error());
    auto format_version = read_u8(*version);
    if (!format_version) return fail("加密信封格式无效：" + format_version.error());
    envelope.format_version = *format_version;
    envelope.cipher = record.required<std::string>("cipher");
    envelope.key_scope = record.required<std::string>("keyScope");
    envelope.nonce = record.required<std::string>("nonce");
    envelope.ciphertext = record.required<std::string>("ciphertext");
    if (record.failed()) return fail("加密信封格式无效：" + record.error());
    return envelope;
}

// ordered_json keeps the fields in the order they are added here. The 12-byte nonce becomes 16
// Base64 characters.
std::string render_preferences_envelope(std::string_view nonce, std::string_view sealed) {
    nlohmann::ordered_json envelope;
    envelope["formatVersion"] = kFormatVersion;
    envelope["cipher"] = kCipher;
    envelope["keyScope"] = kKeyScope;
    envelope["nonce"] = base64_encode_standard_unpadded(nonce);
    envelope["ciphertext"] = base64_encode_standard_unpadded(sealed);
    return envelope.dump(2);
}

}  // namespace

Result<json> open_preferences_envelope(std::string_view text, std::string_view key) {
    auto envelope = parse_envelope(text);
    if (!envelope) return fail(envelope.error());
    // Checked before decoding, so an unknown format is reported as such and not as a bad nonce or
    // ciphertext.
    if (envelope->format_version != kFormatVersion || envelope->cipher != kCipher || envelope->key_scope != kKeyScope)
        return fail("不支持的应用偏好加密格式");
    auto nonce = base64_decode_standard_unpadded(envelope->nonce);
    if (!nonce) return fail("偏好 nonce 编码无效：" + nonce.error());
    if (nonce->size() != kPreferencesNonceBytes) return fail("偏好 nonce 长度无效");
    auto sealed = base64_decode_standard_unpadded(envelope->ciphertext);
    if (!sealed) return fail("偏好密文编码无效：" + sealed.error());
    if (key.size() != kPreferencesKeyBytes) return fail("偏好解密密钥长度无效");
    auto plaintext = open_sealed(key, *nonce, *sealed);
    if (!plaintext) return fail("应用偏好完整性校验失败");
    auto document = json_read::parse_strict(*plaintext);
    // Wiped as soon as it is parsed, before the result is tested, so invalid content is cleared
    // too.
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    if (!document) return fail("应用偏好内容无效：" + document.error());
    return std::move(document).value();
}

// The caller must pass a fresh nonce each time: repeating one under the same key breaks GCM's
// secrecy and authentication. The store draws a random one for every write.
std::optional<std::string> seal_preferences_envelope(std::string_view key, std::string_view nonce,
                                                     std::string_view plaintext) {
    if (key.size() != kPreferencesKeyBytes || nonce.size() != kPreferencesNonceBytes) return std::nullopt;
    auto sealed = seal(key, nonce, plaintext);
    if (!sealed) return std::nullopt;
    return render_preferences_envelope(nonce, *sealed);
}

}  // namespace quorvel::app
