#pragma once
// What the global-station receiver process writes: the ready line on its
// standard output and the snapshot documents it serves. Both come from outside
// the program and are read within bounds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::size_t kReceiverMaxSnapshotBytes = 16'000'000;

// The port of a ready line ("QUORVEL_READY " and 1 to 65535, a leading "+"
// allowed, white space around trimmed), or none.
std::optional<std::uint16_t> parse_receiver_ready_line(std::string_view line);

// A snapshot body: "本机台站数据超出上限" above kReceiverMaxSnapshotBytes,
// "本机台站数据格式错误" when it is no JSON or nests deeper than 128 levels;
// otherwise the document with its members in the receiver's order.
Result<nlohmann::ordered_json> read_receiver_snapshot(std::string_view body);

}  // namespace quorvel::stations
