// Any text as a DMDATA socket "data" message: the decoder answers a report or
// one of its codes, and a report goes on through the early-warning reader, as
// the socket session hands it on. Never a fault or an unbounded allocation.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_decode.hpp"
#include "dmdata/dmdata_eew.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) return 0;
    auto report = quorvel::dmdata::decode_dmdata_data_message(std::move(message));
    if (!report) {
        if (report.error().empty()) std::abort();
        return 0;
    }
    if (!report->is_object() || !(*report)["body"].is_string()) std::abort();
    (void)quorvel::dmdata::parse_dmdata_eew_telegram(*report, 0);
    return 0;
}
