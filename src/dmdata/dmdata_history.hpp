#pragma once
// The telegram history of the DMDATA service: pages of earthquake telegrams or
// of early-warning events, the telegrams of one event, the body of one listed
// telegram (with the EEW record the JMA XML reader makes of it, which never
// reaches the map), and the tsunami observation stations. Listed telegrams and
// completed reads are remembered in the state, bounded in count and bytes; only
// a remembered telegram can be read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dmdata/dmdata_request.hpp"

namespace quorvel::dmdata {

inline constexpr std::size_t kMaxHistoryItems = 200;
inline constexpr std::size_t kMaxHistoryReads = 8;
inline constexpr std::size_t kMaxHistoryReadBytes = 33'554'432;
inline constexpr std::size_t kMaxTsunamiStations = 2000;
inline constexpr std::size_t kMaxHistoryCursorBytes = 4096;

// A date written exactly as "%Y-%m-%d" writes it (zero-padded, four-digit year).
std::optional<std::chrono::year_month_day> parse_query_date(std::string_view text);

// The `datetime` value of a 1-to-31-day range; none when neither date is given;
// "invalid_date_range" for everything else.
Result<std::optional<std::string>> dmdata_history_range(const nlohmann::json& start, const nlohmann::json& end);

// 96 hexadecimal digits, else "invalid_telegram_id"; 14 digits, else "invalid_event_id".
Result<std::string> validate_dmdata_telegram_id(const nlohmann::json& value);
Result<std::string> validate_dmdata_event_id(const nlohmann::json& value);

// None for an element that breaks a rule (it is skipped).
std::optional<nlohmann::json> read_dmdata_telegram_item(const nlohmann::json& element, bool event_form);
std::optional<nlohmann::json> read_dmdata_eew_event_item(const nlohmann::json& element);

// Under the state's mutex: listed items move to the newest end, at most 200 kept;
// a completed read replaces its older copy, at most 8 and 32 MiB of bodies kept.
void remember_history_items(Dmdata& state, const std::vector<nlohmann::json>& items);
void remember_history_read(Dmdata& state, const nlohmann::json& item);

// A number, or a text read as a decimal floating-point number ("1.5", "-2e3",
// "+7", "inf", "nan"); none otherwise. White space is not allowed.
std::optional<double> read_decimal_number(const nlohmann::json& value);

DmdataAnswer run_dmdata_history_list(Dmdata& state, const DmdataActionContext& action, const nlohmann::json& input);
DmdataAnswer run_dmdata_history_event(Dmdata& state, const DmdataActionContext& action, const nlohmann::json& input);
DmdataAnswer run_dmdata_history_read(Dmdata& state, const DmdataActionContext& action, const nlohmann::json& input);
DmdataAnswer run_dmdata_tsunami_stations(const DmdataActionContext& action);

}  // namespace quorvel::dmdata
