// Any bytes as what the global-station receiver writes: its first output line
// and a snapshot body. A ready line gives a port or none; a body gives a
// document or one of the two error texts, never a fault. An accepted document
// written back out reads again as the same document, members in order.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stations/global_station_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using quorvel::stations::parse_receiver_ready_line;
    if (auto port = parse_receiver_ready_line(text)) {
        if (parse_receiver_ready_line("QUORVEL_READY " + std::to_string(*port)) != port) std::abort();
    }

    auto document = quorvel::stations::read_receiver_snapshot(text);
    if (!document) {
        if (document.error() != "本机台站数据格式错误" && document.error() != "本机台站数据超出上限") std::abort();
        return 0;
    }
    auto again = quorvel::stations::read_receiver_snapshot(document->dump());
    if (!again || again->dump() != document->dump()) std::abort();
    return 0;
}
