// The preferences envelope reader: JSON, then Base64, then AES-256-GCM under a
// fixed test key. Even first bytes give the rest as an envelope text as found on
// disk (any damage is an error text); odd ones seal the rest as the document's
// text first, so the reader's last step, the document itself, is reached: it
// must open exactly when the text is a strict JSON document, as that document.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/preferences_envelope.hpp"
#include "support/json_read.hpp"

namespace {

constexpr std::string_view kTestKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kTestNonce = "nonce-12byte";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        auto opened = quorvel::app::open_preferences_envelope(rest, kTestKey);
        if (!opened && opened.error().empty()) std::abort();
        return 0;
    }
    auto envelope = quorvel::app::seal_preferences_envelope(kTestKey, kTestNonce, rest);
    if (!envelope) std::abort();
    auto opened = quorvel::app::open_preferences_envelope(*envelope, kTestKey);
    auto expected = quorvel::json_read::parse_strict(rest);
    if (static_cast<bool>(opened) != static_cast<bool>(expected)) std::abort();
    if (opened && *opened != *expected) std::abort();
    return 0;
}
