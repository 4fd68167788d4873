// Any body through the KMA PEWS and P-Alert answer readers: a payload or an
// error text, never a fault. A KMA snapshot read is published and its validator
// taken, as the pass does.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feeds/observation_feeds.hpp"
#include "support/json_write.hpp"

namespace {

constexpr std::int64_t kNowMs = 1'700'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto snapshot = quorvel::feeds::read_kma_pews_snapshot(body)) {
        auto payload = quorvel::feeds::kma_pews_payload(*snapshot);
        (void)quorvel::feeds::kma_validator_from_payload(payload);
        (void)quorvel::to_json_text(payload);
    }
    if (auto answer = quorvel::feeds::read_kma_pews_answer(200, body); answer && *answer)
        (void)quorvel::feeds::kma_validator_from_payload(**answer);
    if (auto answer = quorvel::feeds::read_palert_answer(200, body, kNowMs)) (void)quorvel::to_json_text(*answer);
    return 0;
}
