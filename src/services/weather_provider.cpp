/*
 * Reads the signed weather provider's binding and its Ed25519 private key from the configuration
 * folder, and turns key bytes into PEM text. Both loaders have three outcomes: an error, an empty
 * optional when there is no file, or a checked value, so callers test two levels. The binding goes
 * from JSON through a shape check to the API-host check; the key goes from text through the PEM
 * body and Base64 to the PKCS#8 parser. The encoders work the other way and touch no file.
 */
#include "services/weather_provider.hpp"

#include <nlohmann/json.hpp>

#include "services/local_config.hpp"
#include "support/base64.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kPemLineWidth = 64;

bool blank_after_trim(std::string_view text) { return support::trim_ascii_space(text).empty(); }

bool is_filled_text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() && !blank_after_trim(found->get_ref<const std::string&>());
}

// Types are tested before values are read, because nlohmann throws when a member is read as an
// incompatible type. The version must be a JSON integer: 1 passes, 1.0 and "1" do not.
bool has_binding_shape(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    auto version = value.find("schemaVersion");
    if (version == value.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
    auto provider = value.find("provider");
    if (provider == value.end() || !provider->is_string() || provider->get_ref<const std::string&>() != "qweather") {
        return false;
    }
    return is_filled_text(value, "apiHost") && is_filled_text(value, "projectId") &&
           is_filled_text(value, "credentialId");
}

// The PEM's Base64 body: lines split at LF (a trailing CR dropped), marker lines
// ("-----" and at least five bytes) left out, the rest joined unchanged.
std::string pem_body(std::string_view text) {
    std::string body;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On a last line without LF, end is npos and end + 1 would wrap to 0, handing back the
        // same text forever; the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 5 && line.starts_with("-----")) continue;
        body += line;
    }
    return body;
}

}  // namespace

Result<std::optional<nlohmann::json>> load_weather_provider_config(const std::filesystem::path& config_dir) {
    auto parsed = parse_local_config(config_dir / kWeatherProviderFile);
    if (!parsed) return std::move(parsed).take_error();
    if (!*parsed) return std::optional<nlohmann::json>{};
    if (!has_binding_shape(**parsed)) return fail(kWeatherConfigMalformed);
    // Reading apiHost as a string relies on the shape check above, which has shown that it exists
    // and has that type.
    auto host = validate_api_base_url((**parsed)["apiHost"].get<std::string>(), true);
    if (!host) return std::move(host).take_error();
    return parsed;
}

Result<std::optional<Ed25519KeyPair>> load_qweather_private_key(const std::filesystem::path& config_dir) {
    auto bytes = read_local_config_file(config_dir / kWeatherPrivateKeyFile);
    if (!bytes) return std::move(bytes).take_error();
    if (!*bytes) return std::optional<Ed25519KeyPair>{};
    if (!is_valid_utf8(**bytes)) return fail(kWeatherPrivateKeyUnusable);
    auto der = base64_decode_standard(pem_body(**bytes));
    if (!der) return fail(kWeatherPrivateKeyUnusable);
    auto pair = parse_ed25519_pkcs8(*der);
    if (!pair) return fail(kWeatherPrivateKeyUnusable);
    return std::optional<Ed25519KeyPair>{std::move(pair).value()};
}

std::string pem_encode(std::string_view label, std::string_view bytes) {
    const std::string encoded = base64_encode_standard(bytes);
    std::string text = "-----BEGIN " + std::string(label) + "-----\n";
    std::size_t at = 0;
    // Empty bytes still give one blank line between the markers. 48 bytes encode to 64 characters
    // and stop after one line; 49 bytes encode to 68 and give lines of 64 and 4. The loop test
    // also keeps substr from starting past the end, which would throw.
    do {
        text += encoded.substr(at, kPemLineWidth);
        text += '\n';
        at += kPemLineWidth;
    } while (at < encoded.size());
    text += "-----END " + std::string(label) + "-----\n";
    return text;
}

std::string encode_ed25519_public_pem(const Ed25519KeyPair& pair) {
    return pem_encode(kSpkiPemLabel, pair.subject_public_key_info());
}

}  // namespace quorvel::services
