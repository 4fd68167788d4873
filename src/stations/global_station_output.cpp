#include "stations/global_station_output.hpp"

#include <charconv>
#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvel::stations {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kReadyPrefix = "QUORVEL_READY ";
constexpr std::size_t kReceiverMaxJsonDepth = 128;

std::string_view receiver_trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::uint16_t> parse_receiver_ready_line(std::string_view line) {
    line = receiver_trim(line);
    if (line.size() < kReadyPrefix.size() || line.substr(0, kReadyPrefix.size()) != kReadyPrefix) return std::nullopt;
    std::string_view digits = line.substr(kReadyPrefix.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return port;
}

Result<ordered_json> read_receiver_snapshot(std::string_view body) {
    if (body.size() > kReceiverMaxSnapshotBytes) return fail("本机台站数据超出上限");
    try {
        auto within_depth = [](int depth, ordered_json::parse_event_t, ordered_json&) {
            if (depth > static_cast<int>(kReceiverMaxJsonDepth)) throw std::runtime_error("too deep");
            return true;
        };
        return ordered_json::parse(body, within_depth);
    } catch (const std::exception&) {
        return fail("本机台站数据格式错误");
    }
}

}  // namespace quorvel::stations
