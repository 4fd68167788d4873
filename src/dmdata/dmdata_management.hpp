#pragma once
// Contracts and sockets of the DMDATA account: "usage" reads the contracts and
// the open sockets together under one deadline, with the number of connections
// the valid contracts allow; "close_socket" closes a socket the last "usage"
// listed, switching the program's own session off first when it is that socket.
// Both run under the request lock, with the key loaded and a client built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dmdata/dmdata_request.hpp"

namespace quorvel::dmdata {

inline constexpr std::size_t kMaxSocketPages = 10;
inline constexpr std::size_t kSocketPageSize = 100;
inline constexpr std::size_t kMaxCursorTokenBytes = 4096;

struct DmdataContractItem {
    std::string classification;
    std::string plan_name;
    bool is_valid = false;
    std::uint64_t connection_counts = 0;
};

struct DmdataSocketItem {
    std::string id;
    std::optional<std::string> app_name;
    std::vector<std::string> classifications;
    std::optional<std::string> server;
    std::optional<std::string> start;
    std::optional<std::string> ping;
};

// A string or non-negative integer of 1 to 20 decimal digits; else "invalid_socket_id".
Result<std::string> read_socket_id_field(const nlohmann::json& value);
// A string; else "invalid_response".
Result<std::string> read_string_field_or_invalid(const nlohmann::json& value);
Result<DmdataContractItem> read_dmdata_contract_item(const nlohmann::json& element);
// None for an element whose `status` is not "open" (skipped).
Result<std::optional<DmdataSocketItem>> read_dmdata_socket_item(const nlohmann::json& element);

// The sum of the valid contracts' connections; none when it overflows 64 bits.
std::optional<std::uint64_t> dmdata_connection_limit(const std::vector<DmdataContractItem>& contracts);

nlohmann::json contract_item_json(const DmdataContractItem& item);
nlohmann::json socket_item_json(const DmdataSocketItem& item);

// The actions. `now_ms` is the corrected clock at the start of "usage".
DmdataAnswer run_dmdata_usage(Dmdata& state, const DmdataActionContext& action, std::int64_t now_ms);
DmdataAnswer run_dmdata_close_socket(Dmdata& state, const DmdataHost& host, const DmdataActionContext& action,
                                     const nlohmann::json& input);

}  // namespace quorvel::dmdata
