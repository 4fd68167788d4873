// A run of S-Net relay messages (separated by NUL bytes) through the push
// message reader, as the stream task handles them: a message that ends the
// connection is recorded as the disconnect and the next one starts afresh.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feeds/snet_push.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvel::feeds::SnetPushState state;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (auto reason = quorvel::feeds::apply_snet_push_text(state, text)) {
            if (reason->empty()) std::abort();
            state.record_disconnect(*reason);
        }
        if (state.times() && state.times()->size() > quorvel::feeds::kSnetPushMaxTimes) std::abort();
        (void)state.take_new_times_flag();
    }
    (void)quorvel::feeds::snet_pass_attempts(state.take_for_pass());
    return 0;
}
