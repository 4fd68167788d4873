/*
 * Parses JSON text into a tree and reads typed values and records out of it, giving failures back
 * as Result messages. Both parse functions run parse_with, where a CountingIterator feeds
 * nlohmann's SAX parser and a StrictBuilder answers its callbacks; the two share one byte counter,
 * from which at_position works out a line and column. The compact variant can leave binary values
 * in the tree, which the sequence readers refuse, so expand_byte_arrays has to run before them.
 * RecordReader picks fields by name from an object or by position from an array.
 */
#include "support/json_read.hpp"
#include "support/json_byte_arrays.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace quorvel::json_read {
namespace {

// Walks the text byte by byte for the parser and remembers how far it got, so
// errors found by the handler (duplicate keys, depth) can name a position.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*consumed_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    // Only the addresses are compared, because the begin and end iterators share one counter and
    // its value says nothing about where each stands.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    // Points at the caller's counter rather than holding a count, so copies the parser makes all
    // advance the same total.
    std::size_t* consumed_;
};

std::string at_position(std::string_view text, std::size_t consumed) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

// Builds the document like nlohmann's own DOM builder, refusing repeated keys and
// excessive nesting.
class StrictBuilder {
public:
    StrictBuilder(std::size_t max_depth, std::string_view text, const std::size_t* consumed,
                  bool compact_byte_arrays = false)
        : max_depth_(max_depth), text_(text), consumed_(consumed), compact_(compact_byte_arrays) {}

    json result;
    std::optional<std::string> error;

    // Each callback returns true to let the parser go on and false to stop it; scalars go straight
    // to put, which finds their place in the tree.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const std::string&) { return put(json(value)); }
    bool string(json::string_t& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name) {
        // The parser reports keys only inside an object, so a frame is open here. The set takes a
        // copy of the name before the name is moved into pending_key.
        auto& keys = frames_.back().keys;
        if (!keys.insert(name).second) {
            error = "duplicate field `" + name + "`" + at_position(text_, *consumed_);
            return false;
        }
        frames_.back().pending_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception&) {
        // An error already recorded by key or open is more exact than a syntax message, so it is
        // kept.
        if (!error) error = describe_syntax_error(position, last_token);
        return false;
    }

private:
    // One open container. Each level has its own pending_key, so a nested object cannot overwrite
    // the key under which it will itself be stored.
    struct Frame {
        json value;
        std::set<std::string> keys;
        std::string pending_key;
        // Compact mode: the leading run of small integers of an array.
        std::vector<std::uint8_t> bytes;
        // Turns false at the first element that is not a byte and stays so, which keeps later
        // small numbers from being collected out of order.
        bool only_bytes = true;
    };

    bool open(json container) {
        // Checked before pushing, so with a limit of 128 the 128th nested container still opens
        // and the 129th is refused.
        if (frames_.size() >= max_depth_) {
            error = "recursion limit exceeded" + at_position(text_, *consumed_);
            return false;
        }
        frames_.push_back(Frame{std::move(container), {}, {}, {}, true});
        return true;
    }

    bool close() {
        auto& top = frames_.back();
        json done;
        // One number alone stays an ordinary array: [7] is flushed back to a list, [7, 8] becomes
        // binary, and [] stays an empty array.
        if (compact_ && top.value.is_array() && top.only_bytes && top.bytes.size() >= 2) {
            done = json::binary(std::move(top.bytes));
        } else {
            flush_bytes(top);
            done = std::move(top.value);
        }
        // The finished value is moved out first because popping destroys the frame that `top`
        // refers to. Popping must also come before put, so that the value lands in the parent and
        // not in itself.
        frames_.pop_back();
        return put(std::move(done));
    }

    // Moves the collected bytes into the real array as unsigned numbers, the type the parser gives
    // them in a plain parse, and ends collecting for this frame.
    static void flush_bytes(Frame& frame) {
        for (auto byte : frame.bytes) frame.value.push_back(json(static_cast<json::number_unsigned_t>(byte)));
        frame.bytes.clear();
        frame.only_bytes = false;
    }

    bool put(json value) {
        // With no container open, the value is the whole document.
        if (frames_.empty()) {
            result = std::move(value);
            return true;
        }
        auto& top = frames_.back();
        if (top.value.is_array()) {
            if (compact_ && top.only_bytes && value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
                top.bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
                return true;
            }
            // Earlier bytes must go in before this value to keep the order: for [1, 2, 300] the 1
            // and 2 wait in bytes, 300 flushes them, and then 300 is appended.
            if (!top.bytes.empty() || top.only_bytes) flush_bytes(top);
            top.value.push_back(std::move(value));
        } else {
            // emplace would leave an existing member untouched, but key has already refused
            // repeats, so the insertion takes place.
            top.value.emplace(std::move(top.pending_key), std::move(value));
        }
        return true;
    }

    std::string describe_syntax_error(std::size_t position, const std::string& last_token) const {
        std::size_t consumed = position == 0 ? 0 : position;
        bool at_end = consumed >= text_.size() && last_token.find("<end of input>") != std::string::npos;
        if (at_end || (consumed >= text_.size() && frames_.empty() && result.is_null()))
            return "EOF while parsing a value" + at_position(text_, text_.size());
        // The text ended inside a container; the innermost open frame decides which kind the
        // message names.
        if (!frames_.empty() && consumed >= text_.size())
            return std::string("EOF while parsing ") + (frames_.back().value.is_array() ? "a list" : "an object") +
                   at_position(text_, text_.size());
        // A finished value with no open frame means the error lies after the document, as in `1
        // x`.
        if (frames_.empty() && !result.is_null()) return "trailing characters" + at_position(text_, consumed);
        return "expected value" + at_position(text_, consumed);
    }

    std::size_t max_depth_;
    std::string_view text_;
    const std::size_t* consumed_;
    bool compact_ = false;
    // Open containers, outermost first; the size is the current nesting depth.
    std::vector<Frame> frames_;
};

template <class Int>
Result<Int> read_integer(const json& value, std::string_view expected) {
    // Must be tested before is_number_integer, which is also true for unsigned values. For u16,
    // 70000 is above 65535 and is refused before the cast could cut it.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // The `number > 0` guard keeps a negative number from wrapping to a huge unsigned one in
        // the comparison, so -5 passes for i64 and fails for u16 on the lower bound.
        if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
        return static_cast<Int>(number);
    }
    return fail(invalid_type(value, expected));
}

std::string float_text(double number) {
    // JSON has no text for these, and dump would write null.
    if (!std::isfinite(number)) return number != number ? "NaN" : (number > 0 ? "inf" : "-inf");
    std::string text = json(number).dump();
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

namespace {

Result<json> parse_with(std::string_view text, std::size_t max_depth, bool compact_byte_arrays) {
    std::size_t consumed = 0;
    StrictBuilder builder(max_depth, text, &consumed, compact_byte_arrays);
    CountingIterator first(text.data(), &consumed);
    CountingIterator last(text.data() + text.size(), &consumed);
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &builder);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // The builder's own message comes first; the fallback covers a stop that left none.
    if (!ok) return fail(builder.error.value_or("expected value" + at_position(text, consumed)));
    return std::move(builder.result);
}

}  // namespace

Result<json> parse_strict(std::string_view text, std::size_t max_depth) {
    return parse_with(text, max_depth, false);
}

Result<json> parse_strict_compact(std::string_view text, std::size_t max_depth) {
    return parse_with(text, max_depth, true);
}

void expand_byte_arrays(json& value) {
    if (value.is_binary()) {
        // The list is built apart and assigned afterwards, since the loop reads bytes owned by
        // `value`.
        json list = json::array();
        for (auto byte : value.get_binary()) list.push_back(static_cast<json::number_unsigned_t>(byte));
        value = std::move(list);
    } else if (value.is_structured()) {
        for (auto& item : value) expand_byte_arrays(item);
    }
}

std::string describe_unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing
        // while a message is being built.
        case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "bytes";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

Result<std::string> Reader<std::string>::read(const json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> Reader<bool>::read(const json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint16_t> Reader<std::uint16_t>::read(const json& value) { return read_integer<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> Reader<std::uint32_t>::read(const json& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> Reader<std::uint64_t>::read(const json& value) { return read_integer<std::uint64_t>(value, "u64"); }
Result<std::int64_t> Reader<std::int64_t>::read(const json& value) { return read_integer<std::int64_t>(value, "i64"); }

Result<double> Reader<double>::read(const json& value) {
    // is_number accepts integers too, so 5 reads as 5.0.
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

RecordReader::RecordReader(const json& value, std::string_view record_name,
                           std::initializer_list<std::string_view> fields)
    : value_(value), record_name_(record_name), fields_(fields) {
    // Only surplus elements are refused here. A short array may just lack optional fields, so that
    // is left to report_missing when a required one is read. The reader keeps a reference to the
    // value, which must outlive it.
    if (value_.is_array()) {
        if (value_.size() > fields_.size())
            set_error(fmt::format("invalid length {}, expected fewer elements in array", value_.size()));
    } else if (!value_.is_object()) {
        set_error(invalid_type(value_, "struct " + record_name_));
    }
}

const json* RecordReader::find(std::string_view field) {
    if (failed()) return nullptr;
    if (value_.is_object()) {
        auto found = value_.find(std::string(field));
        return found == value_.end() ? nullptr : &*found;
    }
    auto position = std::find(fields_.begin(), fields_.end(), field);
    auto index = static_cast<std::size_t>(position - fields_.begin());
    // For fields width and height and the array [800], width has index 0 and is found, while
    // height has index 1 and gives null. An undeclared name gets the index fields_.size(), which
    // the constructor's length check keeps out of range.
    return index < value_.size() ? &value_[index] : nullptr;
}

void RecordReader::report_missing(std::string_view field) {
    if (value_.is_array()) {
        set_error(fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), record_name_,
                              fields_.size()));
    } else {
        set_error("missing field `" + std::string(field) + "`");
    }
}

}  // namespace quorvel::json_read
