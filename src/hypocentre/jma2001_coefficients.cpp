/*
 * Parses the embedded coefficient text into doubles and shares one copy with the whole process.
 * The outcome is stored as a Result, value or error, so the parse runs once whichever way it ends.
 */
#include "hypocentre/jma2001_coefficients.hpp"

#include <nlohmann/json.hpp>

#include "hypocentre/srev_runtime.hpp"
#include "support/json_read.hpp"

namespace quorvel::embedded {
std::string_view jma2001_coefficients_json();
}  // namespace quorvel::embedded

namespace quorvel::hypocentre {

std::string_view embedded_jma_coefficients_text() { return embedded::jma2001_coefficients_json(); }

Result<std::vector<double>> parse_jma_coefficients(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return std::move(parsed).take_error();
    if (!parsed->is_array()) return fail(json_read::invalid_type(*parsed, "a sequence"));
    std::vector<double> values;
    values.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // Whole numbers pass as well as fractions; a string or null in the array rejects the whole
        // table.
        if (!element.is_number()) return fail(json_read::invalid_type(element, "f64"));
        values.push_back(element.get<double>());
    }
    return values;
}

const std::vector<double>& jma_travel_time_coefficients() {
    // Never destroyed: locating threads may still read it while exit tears down statics.
    static const auto* table = new Result<std::vector<double>>(parse_jma_coefficients(embedded_jma_coefficients_text()));
    // A failed parse is kept too, so later calls throw again instead of retrying.
    if (!*table) throw SrevAbort("checked-in JMA coefficients: " + table->error());
    return table->value();
}

}  // namespace quorvel::hypocentre
