// A run of Wolfx socket messages through the message reader and into the EEW
// store, as the socket task hands them over: messages are separated by NUL
// bytes (which no JSON text holds), the EEW clock moves on a second per message,
// and the first byte sets what DMDATA covers. The store is kept small so that
// its bounds are met. Whatever comes, the snapshot stays writable JSON.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/wolfx_eew.hpp"
#include "support/json_write.hpp"

namespace {

constexpr std::int64_t kStartMs = 1'704'093'020'000;  // 2024-01-01T07:10:20Z
constexpr std::size_t kMessageDepth = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    quorvel::feeds::MapEewStore store(quorvel::feeds::MapEewLimits{4, 8});
    std::int64_t now = kStartMs;
    const std::uint8_t coverage = data[0];
    if ((coverage & 3) != 0) store.set_dmdata_eew_state((coverage & 1) != 0, (coverage & 2) != 0, now - 60'000);

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        now += 1'000;
        auto message = quorvel::feeds::read_wolfx_message(text, kMessageDepth);
        if (!message) continue;
        if (auto record = quorvel::feeds::build_wolfx_eew_record(*message, now))
            (void)quorvel::feeds::wolfx_eew_fingerprint(*message, *record);
        (void)quorvel::feeds::parse_wolfx_eew(store, *message, now);
        (void)quorvel::to_json_text(store.build_map_eew_snapshot(true, now));
    }
    (void)quorvel::to_json_text(store.build_map_eew_snapshot(false, now + 90'000'000));
    return 0;
}
