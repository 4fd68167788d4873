// Any text through the strict JSON reader, at any nesting limit: an error text
// or a value, never a fault. An accepted value written back out reads again as
// the same value, and the record and value readers answer for every shape.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace {

using quorvel::json_read::json;
using quorvel::json_read::RecordReader;

void read_as_record(const json& value) {
    RecordReader record(value, "FuzzRecord", {"text", "flag", "small", "count", "big", "signed", "ratio", "list", "map"});
    (void)record.required<std::string>("text");
    (void)record.optional<bool>("flag");
    (void)record.required<std::uint16_t>("small");
    (void)record.optional<std::uint32_t>("count");
    (void)record.optional<std::uint64_t>("big");
    (void)record.optional<std::int64_t>("signed");
    (void)record.optional<double>("ratio");
    (void)record.optional<std::vector<std::optional<std::string>>>("list");
    (void)record.optional<std::map<std::string, double>>("map");
    if (record.failed() && record.error().empty()) std::abort();
}

void read_each_kind(const json& value) {
    (void)quorvel::json_read::read<std::string>(value);
    (void)quorvel::json_read::read<bool>(value);
    (void)quorvel::json_read::read<std::uint16_t>(value);
    (void)quorvel::json_read::read<std::uint32_t>(value);
    (void)quorvel::json_read::read<std::uint64_t>(value);
    (void)quorvel::json_read::read<std::int64_t>(value);
    (void)quorvel::json_read::read<double>(value);
    (void)quorvel::json_read::describe_unexpected(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the nesting limit, so shallow limits are met as often as deep ones.
    const std::size_t max_depth = data[0] % 132;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto parsed = quorvel::json_read::parse_strict(text, max_depth);
    if (!parsed) {
        if (parsed.error().empty()) std::abort();
        return 0;
    }
    const json& value = *parsed;
    read_as_record(value);
    read_each_kind(value);
    if (value.is_object() || value.is_array())
        for (const auto& member : value) read_each_kind(member);

    auto again = quorvel::json_read::parse_strict(quorvel::to_json_text(value), max_depth);
    if (!again || *again != value) std::abort();
    return 0;
}
