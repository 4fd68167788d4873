// Any datagram through the SNTP reply check: an error text or a timing, never
// a fault. Half the inputs carry the request's nonce where the reply echoes it,
// so the checks behind the nonce are reached too.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/sntp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr quorvel::NtpNonce nonce = {0x5a, 0x17, 0x00, 0xff, 0x80, 0x01, 0x7e, 0x42};
    static constexpr std::array<double, 6> elapsed_choices = {0.0, 0.25, 1.0, 35.5, 2000.0, 86'400'000.0};
    const std::uint8_t control = data[0];
    std::vector<std::uint8_t> reply(data + 1, data + size);
    if ((control & 1) != 0 && reply.size() >= 32) std::copy(nonce.begin(), nonce.end(), reply.begin() + 24);
    const double elapsed_ms = elapsed_choices[(control >> 1) % elapsed_choices.size()];

    auto timing = quorvel::evaluate_ntp_reply(reply, nonce, elapsed_ms);
    if (!timing) return 0;
    if (!std::isfinite(timing->delay_ms) || timing->delay_ms < 0 || timing->delay_ms > elapsed_ms) std::abort();
    return 0;
}
