/*
 * Turns text received from the receiver process into checked values: a port number from one output
 * line, or a JSON document from a snapshot body. Malformed input comes back as an empty optional
 * or a failed Result.
 */
#include "stations/global_station_output.hpp"

#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/digits.hpp"
#include "support/text_trim.hpp"

namespace quorvel::stations {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kReadyPrefix = "QUORVEL_READY ";
constexpr std::size_t kReceiverMaxJsonDepth = 128;

}  // namespace

std::optional<std::uint16_t> parse_receiver_ready_line(std::string_view line) {
    line = support::trim_ascii_space(line);
    if (line.size() < kReadyPrefix.size() || line.substr(0, kReadyPrefix.size()) != kReadyPrefix) return std::nullopt;
    return support::read_unsigned<std::uint16_t>(line.substr(kReadyPrefix.size()), support::LeadingPlus::allowed);
}

Result<ordered_json> read_receiver_snapshot(std::string_view body) {
    if (body.size() > kReceiverMaxSnapshotBytes) return fail("本机台站数据超出上限");
    try {
        auto within_depth = [](int depth, ordered_json::parse_event_t, ordered_json&) {
            // Throws rather than returning false, because false would only make the parser discard
            // that value and carry on; the catch below turns the throw into the format error.
            if (depth > static_cast<int>(kReceiverMaxJsonDepth)) throw std::runtime_error("too deep");
            return true;
        };
        return ordered_json::parse(body, within_depth);
    } catch (const std::exception&) {
        return fail("本机台站数据格式错误");
    }
}

}  // namespace quorvel::stations
