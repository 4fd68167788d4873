// Any text through the three strict Base64 decoders. Each accepts exactly one
// spelling of a byte string, so whatever decodes encodes back to the very same
// text; and whatever the encoders write decodes back to the bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/base64.hpp"

namespace {

template <class Decode, class Encode>
void check_variant(std::string_view text, Decode decode, Encode encode) {
    auto decoded = decode(text);
    if (decoded && encode(*decoded) != text) std::abort();
    auto round = decode(encode(text));
    if (!round || *round != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_variant(text, quorvel::base64_decode_standard, quorvel::base64_encode_standard);
    check_variant(text, quorvel::base64_decode_standard_unpadded, quorvel::base64_encode_standard_unpadded);
    check_variant(text, quorvel::base64_decode_url_unpadded, quorvel::base64_encode_url_unpadded);
    return 0;
}
