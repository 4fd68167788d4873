// An event-stream body through the TREM stream state, cut into chunks of a size
// the first byte picks: the SSE splitter, the frame decoder (JSON, or Base64 of
// gzip) and the frame check, with the clocks fixed so a frame stamped near
// kReceiptMs is published. The whole rest is also read as one frame's data and
// as a station list.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feeds/trem_feed.hpp"
#include "support/json_write.hpp"

namespace {

constexpr std::int64_t kReceiptMs = 1'700'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk_bytes = std::size_t{data[0]} + 1;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    quorvel::feeds::TremStream stream;
    stream.stream_accepted(0);
    const std::optional<std::string> stations = std::string("id,lat,lon\n1a2b,23.5,121.0\n");
    std::int64_t newest = 0;
    auto publish = [&](std::int64_t ts, nlohmann::json& frame) {
        if (ts <= newest) std::abort();
        newest = ts;
        (void)quorvel::to_json_text(quorvel::feeds::trem_frame_record(ts, std::move(frame), stations));
    };
    for (std::size_t at = 0; at < body.size(); at += chunk_bytes) {
        const quorvel::feeds::TremClocks clocks{kReceiptMs, static_cast<std::int64_t>(at)};
        if (!stream.take_chunk(body.substr(at, chunk_bytes), clocks, publish)) break;
    }

    if (auto frame = quorvel::feeds::decode_trem_frame(body))
        (void)quorvel::feeds::check_trem_frame(*frame, kReceiptMs);
    (void)quorvel::feeds::check_trem_info(body);
    if (auto list = quorvel::feeds::accept_trem_station_list(body); list && list->size() > quorvel::feeds::kTremMaxBytes)
        std::abort();
    return 0;
}
