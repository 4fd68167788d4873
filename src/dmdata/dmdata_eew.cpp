/*
 * Turns a decoded telegram report into an early-warning record, or into nothing when the telegram
 * is not a usable live warning. Checks on the JSON head come first, then the XML is parsed and its
 * depth limited, and then status, serial, event id and report time must hold before any detail is
 * read. Details are fetched through small path helpers that give empty text for a missing element,
 * so an absent detail becomes null or is left out instead of rejecting the telegram. Nodes are
 * handles into a document local to the parse and must not outlive it.
 */
#include "dmdata/dmdata_eew.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "support/decimal_number.hpp"
#include "support/digits.hpp"
#include "support/json_or_null.hpp"
#include "support/rfc3339.hpp"
#include "support/strong_mark.hpp"
#include "support/text_trim.hpp"
#include "support/xml_tree.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> kIntensityClasses = {"0", "1", "2", "3", "4",
                                                                "5-", "5+", "6-", "6+", "7"};

// Elements are compared without their namespace prefix, so "jmx_eb:Magnitude" matches "Magnitude"
// whatever prefix the telegram binds.
std::string_view local_name(const char* name) {
    std::string_view view(name);
    auto colon = view.rfind(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

bool named(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

pugi::xml_node first_child_named(pugi::xml_node element, std::string_view name) {
    for (pugi::xml_node child : element.children()) {
        if (named(child, name)) return child;
    }
    return {};
}

// Only text that comes first in the element counts: one that opens with a child element reads as
// empty, just as a missing element does.
std::string element_text(pugi::xml_node element) {
    if (!element) return {};
    pugi::xml_node first = element.first_child();
    if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) return {};
    return trim_unicode_space(first.value());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}


std::string strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

// A value outside the range becomes null and is not clamped, so a wrong position is never shown as
// a border value; the limit itself is accepted.
json finite_or_null(std::optional<double> value, double max_abs) {
    if (!value || !std::isfinite(*value) || std::abs(*value) > max_abs) return nullptr;
    return *value;
}

struct Coordinates {
    json latitude = nullptr;
    json longitude = nullptr;
    json depth_km = nullptr;
};

// Splits the text at its signs, since the numbers have no other separator. "+35.7+139.8-50000/"
// has signs at 0, 5 and 11, which gives latitude 35.7, longitude 139.8 and height -50000 m, so a
// depth of 50 km. With two signs the depth stays null, with fewer everything does.
Coordinates read_coordinates(std::string_view text) {
    Coordinates out;
    const auto signs = sign_positions(text);
    if (signs.size() < 2) return out;
    out.latitude = finite_or_null(support::read_decimal(text.substr(signs[0], signs[1] - signs[0])), 90.0);
    const std::size_t longitude_end = signs.size() >= 3 ? signs[2] : text.size();
    out.longitude = finite_or_null(support::read_decimal(strip_trailing_slashes(text.substr(signs[1], longitude_end - signs[1]))),
                                   180.0);
    if (signs.size() >= 3) {
        auto height = support::read_decimal(strip_trailing_slashes(text.substr(signs[2])));
        if (height && std::isfinite(*height)) {
            // The third number is a height in metres, negative below ground, hence the change of
            // sign and unit. A positive height such as +1000 would give a depth of -1 km and is
            // left null.
            const double depth = *height / -1000.0;
            if (std::isfinite(depth) && depth >= 0) out.depth_km = depth;
        }
    }
    return out;
}

json read_long_period(pugi::xml_node forecast) {
    const std::string from_text = xml_path_text(forecast, "ForecastLgInt/From");
    const std::string to_text = xml_path_text(forecast, "ForecastLgInt/To");
    // Accepts the classes 0 to 4; any other text becomes null.
    auto small = [](const std::string& text) -> json {
        auto value = support::read_unsigned<std::uint64_t>(text, support::LeadingPlus::allowed);
        if (!value || *value > 255 || *value >= 5) return nullptr;
        return *value;
    };
    const json from = small(from_text);
    const json to = to_text == "over" ? json("over") : small(to_text);
    // With no usable lower class and no upper text there is nothing to report, and the null makes
    // the caller leave the member out. "over" is accepted as an upper bound only.
    if (from.is_null() && to_text.empty()) return nullptr;
    return json{{"from", from}, {"to", to}};
}

json source_descriptor() {
    return json{{"attributionRequired", true},
                {"homepageUrl", std::string(kDmdataHomepageUrl)},
                {"id", "dmdata-eew"},
                {"kind", "official"},
                {"name", "JMA · dmdata"}};
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

std::string trim_unicode_space(std::string_view text) { return std::string(support::trim_unicode_space(text)); }

// Takes the first matching child at each level and does not go back: for "A/B", when the first A
// has no B the result is a null node, even if a later A has one. A null start also gives a null
// node.
pugi::xml_node xml_find_path(pugi::xml_node element, std::string_view path) {
    pugi::xml_node current = element;
    while (current) {
        const auto slash = path.find('/');
        current = first_child_named(current, path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return current;
}

std::string xml_path_text(pugi::xml_node element, std::string_view path) {
    if (!element) return {};
    return element_text(xml_find_path(element, path));
}

std::optional<std::string> xml_name_text(pugi::xml_node element) {
    std::string text = xml_path_text(element, "Name");
    if (text.empty()) return std::nullopt;
    return text;
}

// Gathers area names from the headline's blocks whose `type` contains `type_word`, taking only
// items whose kind code is "31". Unnamed areas are skipped and repeats are kept.
std::vector<std::string> collect_information_areas(pugi::xml_node headline, std::string_view type_word) {
    std::vector<std::string> areas;
    xml_for_each_element(headline, [&](pugi::xml_node node) {
        if (!named(node, "Information") || !contains(node.attribute("type").value(), type_word)) return;
        for (pugi::xml_node item : node.children()) {
            if (!named(item, "Item") || xml_path_text(item, "Kind/Code") != "31") continue;
            // Each child of the item is walked in depth, because the areas may sit inside a
            // wrapping element.
            for (pugi::xml_node child : item.children()) {
                xml_for_each_element(child, [&](pugi::xml_node area) {
                    if (!named(area, "Area")) return;
                    if (auto name = xml_name_text(area)) areas.push_back(std::move(*name));
                });
            }
        }
    });
    return areas;
}

std::vector<std::string> collect_warning_areas(pugi::xml_node forecast, std::string_view telegram_type) {
    std::vector<std::string> areas;
    // For this telegram type every named area counts as warned; for the others the area's own kind
    // name must contain the word for warning.
    const bool every_area = telegram_type == "VXSE43";
    xml_for_each_element(forecast, [&](pugi::xml_node node) {
        if (!named(node, "Area")) return;
        if (!every_area && !contains(xml_path_text(node, "Category/Kind/Name"), "警報")) return;
        if (auto name = xml_name_text(node)) areas.push_back(std::move(*name));
    });
    return areas;
}

// These are byte positions. A plain byte scan works on UTF-8 because neither sign can occur inside
// a multi-byte character.
std::vector<std::size_t> sign_positions(std::string_view text) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' || text[i] == '-') positions.push_back(i);
    }
    return positions;
}

// Rewrites the Japanese weak and strong marks and then demands an exact match with a known class:
// "5弱" becomes "5-" and is accepted, while "over" or empty text gives none.
std::optional<std::string> normalize_intensity_class(std::string_view text) {
    std::string normalized = support::normalize_strong_mark(replace_all(std::string(text), "弱", "-"));
    for (std::string_view known : kIntensityClasses) {
        if (normalized == known) return normalized;
    }
    return std::nullopt;
}

std::optional<std::string> read_forecast_int_range(pugi::xml_node forecast) {
    if (!forecast) return std::nullopt;
    // The upper bound is preferred. When it is not a class, the lower one is used: from "5-" to
    // "over" gives "5-".
    if (auto to = normalize_intensity_class(xml_path_text(forecast, "ForecastInt/To"))) return to;
    return normalize_intensity_class(xml_path_text(forecast, "ForecastInt/From"));
}

bool is_final_report(pugi::xml_node body) { return contains(xml_path_text(body, "NextAdvisory"), "最終"); }

bool has_kind_code_31(pugi::xml_node element) {
    return !xml_find_element(element, [](pugi::xml_node node) {
                return named(node, "Kind") && xml_path_text(node, "Code") == "31";
            }).empty();
}

bool has_warning_kind_name(pugi::xml_node element) {
    return !xml_find_element(element, [](pugi::xml_node node) {
                return named(node, "Kind") && contains(xml_path_text(node, "Name"), "警報");
            }).empty();
}

std::optional<json> parse_dmdata_eew_telegram(const json& report, std::int64_t received_at_ms) {
    if (!report.is_object()) return std::nullopt;
    auto head = report.find("head");
    if (head == report.end() || !head->is_object()) return std::nullopt;
    auto type_member = head->find("type");
    if (type_member == head->end() || !type_member->is_string()) return std::nullopt;
    const std::string type = type_member->get<std::string>();
    if (type != "VXSE42" && type != "VXSE43" && type != "VXSE44" && type != "VXSE45") return std::nullopt;
    auto format = report.find("format");
    if (format == report.end() || *format != "xml") return std::nullopt;
    auto body_text = report.find("body");
    if (body_text == report.end() || !body_text->is_string()) return std::nullopt;

    const std::string& xml = body_text->get_ref<const std::string&>();
    pugi::xml_document document;
    // pugixml parses a copy of the buffer here, so the report's body text stays unchanged.
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    const pugi::xml_node root = document.document_element();
    // No JMA telegram nests deeper than a dozen levels; a deeper body is not one,
    // and the area walks below stay linear in its size.
    if (!root || !xml_depth_within(root, kMaxXmlDepth)) return std::nullopt;

    auto test = head->find("test");
    if (test != head->end() && test->is_boolean() && test->get<bool>()) return std::nullopt;
    // Together with the `test` flag above, this drops everything but normal operation, which is
    // why `isTest` can be a constant false below.
    if (xml_path_text(root, "Control/Status") != "通常") return std::nullopt;
    if (type == "VXSE42") return std::nullopt;
    auto serial = support::read_unsigned<std::uint64_t>(xml_path_text(root, "Head/Serial"), support::LeadingPlus::allowed);
    if (!serial) return std::nullopt;
    const std::string event_id = xml_path_text(root, "Head/EventID");
    // Serials count from 1, so 0 is refused; the event id and the serial together tell which event
    // a record belongs to and which revision it is.
    if (event_id.empty() || *serial == 0) return std::nullopt;
    const std::string issued_at = xml_path_text(root, "Head/ReportDateTime");
    // The time is only checked here; the record keeps the telegram's own text, with its offset.
    if (!parse_rfc3339_ms(issued_at)) return std::nullopt;

    const pugi::xml_node body = first_child_named(root, "Body");
    // A telegram without a body leaves null nodes here, which the path helpers read as empty text,
    // so a cancellation that carries no earthquake details still gives a record.
    const pugi::xml_node earthquake = body ? first_child_named(body, "Earthquake") : pugi::xml_node();
    const pugi::xml_node forecast = body ? xml_find_path(body, "Intensity/Forecast") : pugi::xml_node();
    const pugi::xml_node headline = xml_find_path(root, "Head/Headline");

    std::string message_type = "update";
    // Cancellation is tested before the serial, so a cancelling report with serial 1 is "cancel"
    // and not "new".
    if (xml_path_text(root, "Head/InfoType") == "取消") {
        message_type = "cancel";
    } else if (*serial == 1) {
        message_type = "new";
    }

    const Coordinates coordinates = read_coordinates(xml_path_text(earthquake, "Hypocenter/Area/Coordinate"));
    json magnitude = nullptr;
    // A magnitude that is unreadable or outside 0 to 10 stays null, and the rest of the record is
    // still used.
    if (auto value = support::read_decimal(xml_path_text(earthquake, "Magnitude"));
        value && std::isfinite(*value) && *value >= 0 && *value <= 10)
        magnitude = *value;
    const auto maximum = read_forecast_int_range(forecast);
    // One sign is enough for "severe": the telegram type, a kind code in the headline or a warning
    // name in the forecast.
    const bool severe = type == "VXSE43" || has_kind_code_31(headline) || has_warning_kind_name(forecast);
    // The last report may be marked in the title or in the body's notice, so both are searched.
    const bool final_report = contains(xml_path_text(root, "Head/Title"), "最終") || is_final_report(body);

    std::vector<std::string> warning_areas = collect_information_areas(headline, "細分区域");
    // The forecast's areas are used only when the headline names none, so the two lists are never
    // mixed.
    if (warning_areas.empty()) warning_areas = collect_warning_areas(forecast, type);

    // Reception and processing share this one time, so the two members are equal.
    const std::string received_at = format_rfc3339_ms(received_at_ms);
    json record = json::object();
    record["source"] = source_descriptor();
    record["sourceEventId"] = event_id;
    record["revision"] = *serial;
    record["messageType"] = message_type;
    record["issuedAt"] = issued_at;
    record["receivedAt"] = received_at;
    record["processedAt"] = received_at;
    record["severity"] = severe ? "severe" : "moderate";
    record["rawSourceLabel"] = "日本气象厅";
    record["isTest"] = false;
    record["isFinal"] = final_report;
    record["originAt"] = text_or_null(xml_path_text(earthquake, "OriginTime"));
    record["epicenter"] = text_or_null(xml_path_text(earthquake, "Hypocenter/Area/Name"));
    record["latitude"] = coordinates.latitude;
    record["longitude"] = coordinates.longitude;
    record["depthKm"] = coordinates.depth_km;
    record["magnitude"] = magnitude;
    record["maximumIntensity"] = support::json_or_null(maximum);
    record["intensityScale"] = "jma";
    // The matched word means "assumed": PLUM warnings carry a placeholder hypocenter, so the
    // position and depth in such a record are not a located source.
    record["calculationMethod"] = contains(xml_path_text(earthquake, "Condition"), "仮定") ? "plum" : "normal";
    record["officialWarningAreas"] = warning_areas;
    record["officialWarningRegions"] = collect_information_areas(headline, "地方予報区");
    // This member is added only for a coordinate described as very shallow; readers must expect it
    // to be absent.
    if (pugi::xml_node coordinate = earthquake ? xml_find_path(earthquake, "Hypocenter/Area/Coordinate")
                                               : pugi::xml_node();
        coordinate && contains(coordinate.attribute("description").value(), "ごく浅い"))
        record["depthCondition"] = "very-shallow";
    if (forecast) {
        json long_period = read_long_period(forecast);
        // Left out instead of set to null when there is nothing to report, unlike the members
        // above.
        if (!long_period.is_null()) record["jmaLongPeriodIntensity"] = std::move(long_period);
    }
    return record;
}

}  // namespace quorvel::dmdata
