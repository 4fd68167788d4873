#pragma once
// The runtime of the hypocentre estimation script. The script is a block-script
// program written out as code: its data lives in dynamic values with the
// coercion rules of a visual block language, kept in the 34 variables and 15
// named lists of one per-run state. The estimate depends on every one of those
// coercions, so the script's procedures never hold data in native variables.
//
// Contract: a state belongs to one thread for its whole life. Budget failures
// ("SREV HYP operation budget exceeded", "SREV loop budget exceeded") are
// ordinary failures returned as values. A programming error of the script or
// the driver (a list index of 15 or more, a variable slot of 34 or more, an
// unknown list name, a damaged coefficient table) throws `SrevAbort`, which the
// estimation driver catches; it never leaves the hypocentre module.

#include <array>
#include <initializer_list>
#include <memory>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace quorvel::hypocentre {

class SrevAbort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The dynamic value: `Number`, `Text`, `Bool` or `Empty`. A text that comes from
// a literal of the script refers to the constant text; a computed text owns its
// characters. The two behave identically.
class SrevValue {
public:
    enum class Kind : std::uint8_t { empty, number, text, boolean };

    SrevValue() = default;
    static SrevValue number(double value) {
        SrevValue v;
        v.kind_ = Kind::number;
        v.number_ = value;
        return v;
    }
    static SrevValue boolean(bool value) {
        SrevValue v;
        v.kind_ = Kind::boolean;
        v.flag_ = value;
        return v;
    }
    // `text` must outlive every copy: a literal of the program.
    static SrevValue literal(std::string_view text) {
        SrevValue v;
        v.kind_ = Kind::text;
        v.text_ = text;
        return v;
    }
    static SrevValue owned_text(std::string text) {
        SrevValue v;
        v.kind_ = Kind::text;
        v.owned_ = std::make_shared<const std::string>(std::move(text));
        v.text_ = *v.owned_;
        return v;
    }

    Kind kind() const { return kind_; }
    double number_payload() const { return number_; }
    bool bool_payload() const { return flag_; }
    std::string_view text() const { return text_; }

private:
    Kind kind_ = Kind::empty;
    bool flag_ = false;
    double number_ = 0;
    std::string_view text_;  // the literal, or a view of `owned_`
    // Computed texts are shared between copies and never changed, so a copy of
    // a value is cheap whatever it holds.
    std::shared_ptr<const std::string> owned_;
};

// The argument values of one procedure call, held in place: procedures take at
// most seven, and calls are the most frequent operation of a run.
class SrevArgs {
public:
    static constexpr std::size_t capacity = 7;

    SrevArgs() = default;
    SrevArgs(std::initializer_list<SrevValue> values) {
        for (const auto& value : values) push_back(value);
    }
    template <class Iterator>
    SrevArgs(Iterator first, Iterator last) {
        for (; first != last; ++first) push_back(*first);
    }

    void push_back(SrevValue value) {
        if (size_ == capacity) throw SrevAbort("too many procedure arguments");
        values_[size_++] = std::move(value);
    }
    const SrevValue& operator[](std::size_t i) const { return values_[i]; }
    std::size_t size() const { return size_; }
    const SrevValue* begin() const { return values_.data(); }
    const SrevValue* end() const { return values_.data() + size_; }

private:
    std::array<SrevValue, capacity> values_{};
    std::size_t size_ = 0;
};

inline constexpr std::size_t kSrevListCount = 15;
inline constexpr std::size_t kSrevVariableCount = 34;
inline constexpr std::uint64_t kSrevOperationBudget = 2'000'000;
inline constexpr std::uint64_t kSrevLoopPassLimit = 10'001;
inline constexpr std::uint32_t kSrevRandomSeed = 76787;

inline constexpr std::string_view kOperationBudgetExceeded = "SREV HYP operation budget exceeded";
inline constexpr std::string_view kLoopBudgetExceeded = "SREV loop budget exceeded";

// The list-name table, in the byte order of the names.
inline constexpr std::array<std::string_view, kSrevListCount> kSrevListNames = {
    "#r:最新クラウド変数",
    "4-3 検出id別情報",
    "4-4 検出id震源要素",
    "@hyp:時間差リスト",
    "@hyp:時間差リスト未着",
    "@hyp:誤差レベル用PS半径&時間",
    "@hyp:重みリスト",
    "d JMA2001走時表近似式",
    "d ten:x",
    "d ten:y",
    "dc grid:グリッドに含まれる点番号",
    "dc grid連番:点がある番号",
    "dc ten:点からグリッド番号",
    "grid:検出id",
    "ten:推定用",
};

// List indices by role.
namespace list {
inline constexpr std::size_t kCloud = 0;               // item 1: the frame time, s
inline constexpr std::size_t kDetection = 1;           // 20 slots per detection
inline constexpr std::size_t kHypocentre = 2;          // 10 slots per detection
inline constexpr std::size_t kOriginTimes = 3;        // implied origin time of each used station
inline constexpr std::size_t kQuietPTimes = 4;       // predicted P time of each selected quiet station
inline constexpr std::size_t kWavefronts = 5;          // P and S wavefront radius, km
inline constexpr std::size_t kWeights = 6;             // weight of each used station
inline constexpr std::size_t kCoefficients = 7;        // stays empty: served by the coefficient table
inline constexpr std::size_t kLongitudes = 8;
inline constexpr std::size_t kLatitudes = 9;
inline constexpr std::size_t kGridStations = 10;      // 70 slots per grid
inline constexpr std::size_t kGridNumbers = 11;
inline constexpr std::size_t kStationGrid = 12;
inline constexpr std::size_t kGridDetected = 13;
inline constexpr std::size_t kStationRecords = 14;    // 10 slots per station
}  // namespace list

struct SrevState {
    std::array<SrevValue, kSrevVariableCount> variables{};
    std::array<std::vector<SrevValue>, kSrevListCount> lists{};
    std::unordered_map<std::uint64_t, std::pair<double, double>> grid_centres;
    std::unordered_map<std::uint64_t, double> station_weights;
    std::uint64_t operation_counter = 0;
    std::uint32_t random_state = kSrevRandomSeed;
    bool coefficient_offset = false;
};

SrevState new_srev_state();

// Conversions. None of them fails.
double srev_raw_number(const SrevValue& value);
double srev_text_number(const SrevValue& value);  // the numbers of texts, Bool and Empty
// NaN reads as 0. Numbers are read far more often than anything else.
inline double srev_number(const SrevValue& value) {
    const double raw = value.kind() == SrevValue::Kind::number ? value.number_payload() : srev_text_number(value);
    return raw != raw ? 0 : raw;
}
bool srev_to_bool(const SrevValue& value);
std::string srev_to_text(const SrevValue& value);
int srev_compare(const SrevValue& a, const SrevValue& b);  // -1, 0 or 1
SrevValue srev_clone(const SrevValue& value);

// Lists and letters.
SrevValue srev_item_of(const SrevState& state, std::size_t list_index, const SrevValue& index);
void srev_replace_item(SrevState& state, std::size_t list_index, const SrevValue& index, SrevValue value);
SrevValue srev_letter_of(const SrevValue& value, const SrevValue& index);
std::optional<std::size_t> srev_list_index(std::string_view name);
void set_srev_list(SrevState& state, std::string_view name, std::vector<SrevValue> values);
void set_srev_list_item(SrevState& state, std::string_view name, const SrevValue& index, SrevValue value);
std::vector<SrevValue> srev_fill_list(const SrevValue& value, std::size_t count);
double srev_number_list_item_1(const SrevState& state, double index);

// Variables, random numbers and the budget.
[[noreturn]] void srev_abort_on_slot(std::size_t slot);
inline const SrevValue& srev_var(const SrevState& state, std::size_t slot) {
    if (slot >= kSrevVariableCount) [[unlikely]] srev_abort_on_slot(slot);
    return state.variables[slot];
}
inline SrevValue srev_get_var(const SrevState& state, std::size_t slot) { return srev_var(state, slot); }
inline void srev_set_var(SrevState& state, std::size_t slot, SrevValue value) {
    if (slot >= kSrevVariableCount) [[unlikely]] srev_abort_on_slot(slot);
    state.variables[slot] = std::move(value);
}
double srev_pick_random(SrevState& state, const SrevValue& a, const SrevValue& b);
Status srev_tick(SrevState& state);

// round(x) as the script computes it: floor(x + 0.5).
double srev_round(double x);

// The script's loops: one tick per pass, at most 10,001 passes per entry.
// `repeat_times` evaluates its count again before every pass; `repeat_until`
// tests its condition before every pass.
template <class Count, class Body>
Status srev_repeat_times(SrevState& state, Count&& count, Body&& body) {
    for (std::uint64_t passes = 0;; ++passes) {
        if (!(static_cast<double>(passes) < srev_round(count()))) return {};
        if (passes == kSrevLoopPassLimit) return fail(std::string(kLoopBudgetExceeded));
        if (auto ticked = srev_tick(state); !ticked) return ticked;
        if (auto done = body(); !done) return done;
    }
}

template <class Condition, class Body>
Status srev_repeat_until(SrevState& state, Condition&& condition, Body&& body) {
    for (std::uint64_t passes = 0;; ++passes) {
        if (condition()) return {};
        if (passes == kSrevLoopPassLimit) return fail(std::string(kLoopBudgetExceeded));
        if (auto ticked = srev_tick(state); !ticked) return ticked;
        if (auto done = body(); !done) return done;
    }
}

}  // namespace quorvel::hypocentre
