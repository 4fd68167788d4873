#pragma once
// The strict JSON reading layer used for every record that crosses a boundary
// (command arguments, stored files, service answers):
// - a key given twice in one object is refused;
// - nesting deeper than the limit (128 unless a caller says otherwise) is refused;
// - a record may be given as an object or as an array of its fields in declared order;
// - integers and floats are told apart: an integer fits a float field, a fraction
//   never fits an integer field;
// - error texts follow one fixed wording ("missing field `x`", "duplicate field `x`",
//   "invalid type: string \"a\", expected u32", "invalid length 1, expected struct
//   WindowSize with 2 elements", ...), which pages and stored-file messages show as is.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace quorvel::json_read {

using nlohmann::json;

inline constexpr std::size_t kDefaultMaxDepth = 128;

// Parses a whole JSON text (only white space may follow the value).
// Errors carry the position: "duplicate field `a` at line 1 column 12".
Result<json> parse_strict(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// How a value is named in "invalid type" messages: null, boolean `true`,
// integer `5`, floating point `1.5`, string "a", sequence, map.
std::string describe_unexpected(const json& value);

std::string invalid_type(const json& value, std::string_view expected);

// Reading of single values. `Reader<T>::expected` names the kind in messages.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
    static Result<std::string> read(const json& value);
};
template <>
struct Reader<bool> {
    static Result<bool> read(const json& value);
};
template <>
struct Reader<std::uint16_t> {
    static Result<std::uint16_t> read(const json& value);
};
template <>
struct Reader<std::uint32_t> {
    static Result<std::uint32_t> read(const json& value);
};
template <>
struct Reader<std::uint64_t> {
    static Result<std::uint64_t> read(const json& value);
};
template <>
struct Reader<std::int64_t> {
    static Result<std::int64_t> read(const json& value);
};
template <>
struct Reader<double> {
    static Result<double> read(const json& value);
};
template <>
struct Reader<json> {
    static Result<json> read(const json& value) { return value; }
};
template <class T>
struct Reader<std::optional<T>> {
    static Result<std::optional<T>> read(const json& value) {
        if (value.is_null()) return std::optional<T>{};
        auto inner = Reader<T>::read(value);
        if (!inner) return std::move(inner).take_error();
        return std::optional<T>{std::move(inner).value()};
    }
};
template <class T>
struct Reader<std::vector<T>> {
    static Result<std::vector<T>> read(const json& value) {
        if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& element : value) {
            auto item = Reader<T>::read(element);
            if (!item) return std::move(item).take_error();
            items.push_back(std::move(item).value());
        }
        return items;
    }
};

// An object whose members are all of one kind, keyed by name (in byte order).
template <class T>
struct Reader<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const json& value) {
        if (!value.is_object()) return fail(invalid_type(value, "a map"));
        std::map<std::string, T> members;
        for (const auto& [name, element] : value.items()) {
            auto item = Reader<T>::read(element);
            if (!item) return std::move(item).take_error();
            members.emplace(name, std::move(item).value());
        }
        return members;
    }
};

template <class T>
Result<T> read(const json& value) {
    return Reader<T>::read(value);
}

// Reads one record: an object keyed by field name, or an array of the fields in
// declared order. The first failure is kept; later reads then give defaults, so a
// reader can read every field and check `error()` once:
//
//   RecordReader record(value, "WindowSize", {"width", "height"});
//   auto width = record.required<std::uint32_t>("width");
//   auto height = record.required<std::uint32_t>("height");
//   if (record.failed()) return fail(record.error());
//
// In array form, fields read with `optional` may be left off the end of the array.
class RecordReader {
public:
    RecordReader(const json& value, std::string_view record_name, std::initializer_list<std::string_view> fields);

    template <class T>
    T required(std::string_view field) {
        const json* value = find(field);
        if (failed()) return T{};
        if (!value) {
            if constexpr (!is_optional<T>::value) report_missing(field);
            return T{};
        }
        return take(Reader<T>::read(*value));
    }

    // A field that may be missing (or null); in array form it may be left off the end.
    template <class T>
    std::optional<T> optional(std::string_view field) {
        const json* value = find(field);
        if (failed() || !value || value->is_null()) return std::nullopt;
        return take(Reader<T>::read(*value));
    }

    // The raw value of a field, or null when absent.
    const json* raw(std::string_view field) { return find(field); }

    bool failed() const { return error_.has_value(); }
    const std::string& error() const { return *error_; }

private:
    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};

    const json* find(std::string_view field);
    void report_missing(std::string_view field);
    void set_error(std::string message) {
        if (!error_) error_ = std::move(message);
    }
    template <class T>
    T take(Result<T> result) {
        if (!result) {
            set_error(result.error());
            return T{};
        }
        return std::move(result).value();
    }

    const json& value_;
    std::string record_name_;
    std::vector<std::string_view> fields_;
    std::optional<std::string> error_;
};

}  // namespace quorvel::json_read
