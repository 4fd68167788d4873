#pragma once
// Reading of JMA XML early-warning telegrams (VXSE43, VXSE44, VXSE45) into the
// common EEW record of the map EEW store, and the small XML and text helpers the
// reader walks the document with. Pure functions: no state, no lock, no error
// results (a telegram that is not a usable early warning gives no record).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pugi {
class xml_node;
}

namespace quorvel::dmdata {

inline constexpr std::string_view kDmdataHomepageUrl = "https://dmdata.jp/";

// The EEW record of an accepted telegram; none for anything else. `receivedAtMs`
// becomes `receivedAt` and `processedAt`.
std::optional<nlohmann::json> parse_dmdata_eew_telegram(const nlohmann::json& report, std::int64_t received_at_ms);

// XML helpers. Element names compare by local name (prefixes ignored), exactly.
pugi::xml_node xml_find_path(pugi::xml_node element, std::string_view path);
// The trimmed text of the element's first child when that is text; else empty.
std::string xml_path_text(pugi::xml_node element, std::string_view path);
std::optional<std::string> xml_name_text(pugi::xml_node element);
std::vector<std::string> collect_information_areas(pugi::xml_node headline, std::string_view type_word);
std::vector<std::string> collect_warning_areas(pugi::xml_node forecast, std::string_view telegram_type);

// Text helpers.
std::vector<std::size_t> sign_positions(std::string_view text);
std::optional<std::string> normalize_intensity_class(std::string_view text);
std::optional<std::string> read_forecast_int_range(pugi::xml_node forecast);
bool is_final_report(pugi::xml_node body);
bool has_kind_code_31(pugi::xml_node element);
bool has_warning_kind_name(pugi::xml_node element);
// White space at both ends removed, Unicode spaces (U+3000 included) too.
std::string trim_unicode_space(std::string_view text);

}  // namespace quorvel::dmdata
