// The script runtime: conversions, lists, random numbers and the two budgets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hypocentre/srev_runtime.hpp"
#include "hypocentre/srev_values.hpp"

namespace quorvel::hypocentre {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using test_values::num;
using test_values::text;
using test_values::truth;

// Surrounding white space is ignored, Unicode spaces such as U+3000 and U+00A0 included, but the
// zero-width U+200B is not a space and spoils the number. Hexadecimal, digit separators and
// trailing letters are refused. Blank text reads as 0, and values beyond the range of a double
// become infinity or 0.
TEST(SrevRuntime, TextsReadAsNumbersOnlyInTheDecimalGrammar) {
    struct Case {
        std::string_view text;
        double expected;  // NaN: not a number
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {" 12 ", 12}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5}, {"+5", 5}, {"-2.5E-1", -0.25}, {"0x10", nan},
        {"", 0}, {"   ", 0}, {"Infinity", kInf}, {"-inf", -kInf}, {"+INF", kInf}, {"nan", nan},
        {"+", nan}, {"-", nan}, {".", nan}, {"e5", nan}, {"1e", nan}, {"1e+", nan}, {"1 2", nan},
        {"1_000", nan}, {"nan(1)", nan}, {"infin", nan}, {"1e400", kInf}, {"-1e400", -kInf}, {"1e-400", 0},
        {"\u3000\u00a07\u2029\t", 7}, {"\u200b7", nan}, {"12abc", nan}, {"0.1", 0.1},
    };
    for (const auto& c : cases) {
        const double raw = srev_raw_number(text(c.text));
        // NaN never equals itself, so the expected NaN needs its own branch.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(raw)) << "'" << c.text << "' gave " << raw;
            // The two readers differ just here: the raw one reports NaN, while the other turns it
            // into 0 so that arithmetic can go on.
            EXPECT_EQ(srev_number(text(c.text)), 0) << c.text;
        } else {
            EXPECT_EQ(raw, c.expected) << "'" << c.text << "'";
        }
    }
    // An empty value is not the same as blank text: its raw number is NaN, while blank text gives
    // 0.
    EXPECT_TRUE(std::isnan(srev_raw_number(SrevValue())));
    EXPECT_EQ(srev_number(SrevValue()), 0);
    EXPECT_EQ(srev_number(truth(true)), 1);
    EXPECT_EQ(srev_number(num(-kInf)), -kInf);
    EXPECT_EQ(srev_number(num(std::nan(""))), 0);
    // A negative number too small for a double keeps its sign as -0. An equality check cannot show
    // this, since -0 equals 0.
    EXPECT_TRUE(std::signbit(srev_raw_number(text("-1e-400"))));
}

// Text is false if it is blank, exactly "0", or "false" in any letter case. There is no trimming
// and no numeric reading, so "false ", "00" and "0.0" are true, although the number 0 is false.
TEST(SrevRuntime, TruthValues) {
    struct Case {
        SrevValue value;
        bool expected;
    };
    const Case cases[] = {
        {text("FALSE"), false}, {text("false "), true}, {text("0"), false}, {text("00"), true}, {text(" 0"), true},
        {text("0.0"), true},    {text(""), false},      {num(std::nan("")), false}, {num(-0.0), false},
        {num(0.5), true},       {SrevValue(), false},   {truth(true), true},   {text("x"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(srev_to_bool(c.value), c.expected) << srev_to_text(c.value);
}

// There is no exponent form at any size: 1e21 is written with 21 zeros and 5e-324 with 323 zeros
// after the point. The digits are the fewest that read back as the same double, which is why 0.1 +
// 0.2 needs seventeen of them.
TEST(SrevRuntime, NumbersAreWrittenPositionallyWithTheShortestDigits) {
    struct Case {
        double value;
        std::string expected;
    };
    const Case cases[] = {
        {1, "1"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {100, "100"},
        {1e21, "1" + std::string(21, '0')},
        {1.5e-7, "0.00000015"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {0, "0"},
        {-1e-7, "-0.0000001"},
        {123.456, "123.456"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {std::nan(""), "NaN"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(srev_to_text(num(c.value)), c.expected);
    EXPECT_EQ(srev_to_text(truth(false)), "false");
    EXPECT_EQ(srev_to_text(SrevValue()), "");
    EXPECT_EQ(srev_to_text(SrevValue::owned_text("日本")), "日本");
}

TEST(SrevRuntime, ComparisonIsNumericWhenBothSidesAreNumbersElseCaseFoldedText) {
    struct Case {
        SrevValue a;
        SrevValue b;
        int expected;
    };
    // Text "2" against "10" is -1 because both read as numbers; as text, "10" would come first.
    // Blank text does not count as a number here, although it converts to 0, so it sorts before 0
    // as text. "e" against 140.5 falls back to text as well, and the letter sorts after the digit.
    const Case cases[] = {
        {text("abc"), text("ABC"), 0},
        {text("10"), num(10), 0},
        {text(" 5"), num(5), 0},
        {text(""), num(0), -1},
        {SrevValue(), text(""), 0},
        {truth(true), num(1), 0},
        {truth(true), text("TRUE"), 0},
        {text("b"), text("a"), 1},
        {text("a"), text("ab"), -1},
        {num(kInf), text("Infinity"), 0},
        {num(2), num(10), -1},
        {text("2"), text("10"), -1},
        {num(std::nan("")), num(kInf), 1},  // "nan" after "infinity"
        {text("ΟΔΟΣ"), text("οδος"), 0},  // final sigma
        {text("ΟΔΟΣ"), text("οδοσ"), -1},  // ς before σ
        {text("İ"), text("i\u0307"), 0},  // full lower-casing
        {text("e"), num(140.5), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(srev_compare(c.a, c.b), c.expected) << srev_to_text(c.a) << " vs " << srev_to_text(c.b);
        // Swapping the sides must negate the result. A comparison that treated its two arguments
        // differently would fail here.
        EXPECT_EQ(srev_compare(c.b, c.a), -c.expected) << srev_to_text(c.b) << " vs " << srev_to_text(c.a);
    }
}

TEST(SrevRuntime, ItemsAreReadByPositionWithLastAndTheCoefficientOffset) {
    SrevState state = new_srev_state();
    state.lists[list::kGridNumbers] = {num(10), num(20), num(30)};
    // The lambda holds the state by reference, so the offset switched on further down applies to
    // its later calls as well.
    const auto item = [&](std::size_t list_index, SrevValue index) {
        return srev_to_text(srev_item_of(state, list_index, index));
    };
    // Just the exact lower-case word selects the final item. Other text goes through the number
    // conversion, so "LAST" becomes 0 and finds nothing.
    EXPECT_EQ(item(list::kGridNumbers, text("last")), "30");
    EXPECT_EQ(item(list::kGridNumbers, text("LAST")), "");
    EXPECT_EQ(item(list::kGridNumbers, text(" last")), "");
    EXPECT_EQ(item(list::kWeights, text("last")), "");
    EXPECT_EQ(item(list::kGridNumbers, num(0)), "");
    // Fractions are cut off, not rounded: 1.9 reads item 1.
    EXPECT_EQ(item(list::kGridNumbers, num(1.9)), "10");
    EXPECT_EQ(item(list::kGridNumbers, text("2")), "20");
    EXPECT_EQ(item(list::kGridNumbers, num(4)), "");
    // Huge and infinite positions must be ruled out before any cast to an index, because casting
    // an out-of-range double to an integer is undefined in C++.
    EXPECT_EQ(item(list::kGridNumbers, num(1e300)), "");
    EXPECT_EQ(item(list::kGridNumbers, num(kInf)), "");
    EXPECT_EQ(item(list::kGridNumbers, num(-kInf)), "");
    EXPECT_EQ(item(list::kGridNumbers, text("abc")), "");

    // With the offset on, positions in the coefficient list are shifted by six. Item 7 is the
    // first number of the table and item 1710 the last, at index 1703; items 6 and 1711 fall
    // outside and read as blank.
    state.coefficient_offset = true;
    EXPECT_EQ(srev_number(srev_item_of(state, list::kCoefficients, num(7))), 4.6459451);
    EXPECT_EQ(srev_number(srev_item_of(state, list::kCoefficients, num(12))), 9.0918147e-12);
    EXPECT_EQ(srev_number(srev_item_of(state, list::kCoefficients, num(1710))), -6.0185e-18);
    EXPECT_EQ(item(list::kCoefficients, num(1711)), "");
    EXPECT_EQ(item(list::kCoefficients, num(6)), "");
    EXPECT_EQ(item(list::kCoefficients, text("last")), "");
    // A read outside the list gives blank text, not an empty value. The kinds matter because an
    // empty value has NaN as its raw number.
    EXPECT_EQ(srev_item_of(state, list::kCoefficients, num(6)).kind(), SrevValue::Kind::text);

    // A bad position is ordinary script behaviour and reads as blank, but a bad list index is a
    // programming error and throws.
    EXPECT_THROW(srev_item_of(state, 15, num(1)), SrevAbort);
}

// Writes to positions 5, 0 and "abc" are dropped silently and the length stays 3. Position 2.7 is
// cut to 2, as it is for reads.
TEST(SrevRuntime, ReplacingNeverGrowsAList) {
    SrevState state = new_srev_state();
    state.lists[list::kWeights] = {num(1), num(2), num(3)};
    srev_replace_item(state, list::kWeights, num(5), num(9));
    srev_replace_item(state, list::kWeights, text("abc"), num(9));
    srev_replace_item(state, list::kWeights, num(0), num(9));
    srev_replace_item(state, list::kWeights, num(2.7), text("x"));
    ASSERT_EQ(state.lists[list::kWeights].size(), 3u);
    EXPECT_EQ(srev_to_text(state.lists[list::kWeights][0]), "1");
    EXPECT_EQ(srev_to_text(state.lists[list::kWeights][1]), "x");
    EXPECT_EQ(srev_to_text(state.lists[list::kWeights][2]), "3");
    EXPECT_THROW(srev_replace_item(state, 99, num(1), num(1)), SrevAbort);
}

// Position 0.5 still gives the first letter, while 0 gives none. "日本語" takes three bytes per
// character in UTF-8, so counting bytes would return a fragment at position 2. Numbers are turned
// into text first: the fourth character of "-12.5" is the point.
TEST(SrevRuntime, LettersCountCodePoints) {
    EXPECT_EQ(srev_to_text(srev_letter_of(text("abc"), num(0.5))), "a");
    EXPECT_EQ(srev_to_text(srev_letter_of(text("abc"), num(1.9))), "a");
    EXPECT_EQ(srev_to_text(srev_letter_of(text("abc"), num(0))), "");
    EXPECT_EQ(srev_to_text(srev_letter_of(text("abc"), num(4))), "");
    EXPECT_EQ(srev_to_text(srev_letter_of(text("日本語"), num(2))), "本");
    EXPECT_EQ(srev_to_text(srev_letter_of(num(-12.5), num(4))), ".");
    EXPECT_EQ(srev_to_text(srev_letter_of(text("10"), num(2))), "0");
}

TEST(SrevRuntime, RandomPicksFollowTheSeededXorshift) {
    SrevState state = new_srev_state();
    std::vector<double> picks;
    for (int i = 0; i < 6; ++i) picks.push_back(srev_pick_random(state, num(1), num(10)));
    // These six values pin down both the seed and the generator. Changing either one would also
    // change the path of the search and so its answers.
    EXPECT_EQ(picks, (std::vector<double>{6, 6, 8, 2, 5, 10}));

    // Bounds may come in either order and as text; a fresh state gives the same first pick, 6, as
    // above.
    SrevState reversed = new_srev_state();
    EXPECT_EQ(srev_pick_random(reversed, num(10), text("1")), 6);
    for (int i = 0; i < 200; ++i) {
        // Two whole bounds give a whole number with both ends possible. One fractional bound, as
        // in 1 to 1.5 below, switches to fractions that stay under the upper end.
        const double whole = srev_pick_random(state, num(6), num(1));
        EXPECT_EQ(whole, std::floor(whole));
        EXPECT_GE(whole, 1);
        EXPECT_LE(whole, 6);
        const double fraction = srev_pick_random(state, num(1), num(1.5));
        EXPECT_GE(fraction, 1);
        EXPECT_LT(fraction, 1.5);
    }
}

TEST(SrevRuntime, TheOperationBudgetAllowsTwoMillionTicks) {
    SrevState state = new_srev_state();
    // Starting one below the limit avoids a long loop. The next tick reaches the budget exactly
    // and is allowed, and the one after it fails.
    state.operation_counter = kSrevOperationBudget - 1;
    EXPECT_TRUE(srev_tick(state));
    auto over = srev_tick(state);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "SREV HYP operation budget exceeded");
}

// The loop guard is separate from the operation budget. With 10,002 passes asked for, 10,001 are
// run before the error comes back, so the body's effects up to then remain.
TEST(SrevRuntime, LoopsRunAtMostTenThousandAndOnePasses) {
    auto repeat = [](double count) {
        SrevState state = new_srev_state();
        int passes = 0;
        auto done = srev_repeat_times(state, [&] { return count; }, [&]() -> Status {
            ++passes;
            return {};
        });
        return std::make_pair(done.ok() ? std::string("ok") : done.error(), passes);
    };
    EXPECT_EQ(repeat(10'001), std::make_pair(std::string("ok"), 10'001));
    EXPECT_EQ(repeat(10'002), std::make_pair(std::string("SREV loop budget exceeded"), 10'001));
    // Counts are rounded with halves going up, so 2.5 gives three passes and 2.49 gives two; a
    // negative count gives none.
    EXPECT_EQ(repeat(2.5), std::make_pair(std::string("ok"), 3));
    EXPECT_EQ(repeat(2.49), std::make_pair(std::string("ok"), 2));
    EXPECT_EQ(repeat(-3), std::make_pair(std::string("ok"), 0));

    auto until = [](int passes_needed) {
        SrevState state = new_srev_state();
        int passes = 0;
        auto done = srev_repeat_until(state, [&] { return passes >= passes_needed; }, [&]() -> Status {
            ++passes;
            return {};
        });
        // Returning the counter shows that each pass costs one tick. With the condition true from
        // the start there is no pass and no tick, so it is tested before the body.
        return std::make_pair(done.ok() ? std::string("ok") : done.error(), state.operation_counter);
    };
    EXPECT_EQ(until(10'001), std::make_pair(std::string("ok"), std::uint64_t{10'001}));
    EXPECT_EQ(until(10'002).first, "SREV loop budget exceeded");
    EXPECT_EQ(until(0), std::make_pair(std::string("ok"), std::uint64_t{0}));
}

// The body lowers its own count, so the loop ends after three passes, not the five first asked
// for. Reading the count once at the start would change what such loops do.
TEST(SrevRuntime, RepeatCountsAreEvaluatedBeforeEveryPass) {
    SrevState state = new_srev_state();
    double count = 5;
    int passes = 0;
    ASSERT_TRUE(srev_repeat_times(state, [&] { return count; }, [&]() -> Status {
        ++passes;
        count -= 1;
        return {};
    }));
    EXPECT_EQ(passes, 3);  // 0 < 5, 1 < 4, 2 < 3, then 3 < 2 fails
}

// These throw SrevAbort where the budgets return an error status. A caller that checks just the
// status will not see them.
TEST(SrevRuntime, ProgrammingErrorsAbortTheRun) {
    SrevState state = new_srev_state();
    EXPECT_THROW(srev_set_var(state, 34, num(1)), SrevAbort);
    EXPECT_THROW(srev_get_var(state, 40), SrevAbort);
    // The try block is needed to check the message as well as the type.
    try {
        set_srev_list(state, "d ten:X", {});
        FAIL() << "unknown list accepted";
    } catch (const SrevAbort& abort) {
        EXPECT_STREQ(abort.what(), "source list");
    }
    EXPECT_THROW(set_srev_list_item(state, "", num(1), num(1)), SrevAbort);
    EXPECT_EQ(srev_list_index("ten:推定用"), std::optional<std::size_t>(14));
    // Slot 33 is a valid slot and, before anything is stored there, holds the empty kind.
    EXPECT_EQ(srev_get_var(state, 33).kind(), SrevValue::Kind::empty);
}

// The standard std::round moves halves away from zero and would give -3 for -2.5 and 0 for the
// last value, so it cannot stand in for this function.
TEST(SrevRuntime, RoundIsFloorOfXPlusAHalf) {
    EXPECT_EQ(srev_round(2.5), 3);
    EXPECT_EQ(srev_round(-2.5), -2);
    EXPECT_EQ(srev_round(0.49999999999999994), 1);  // 0.49999999999999994 + 0.5 rounds to 1
}

}  // namespace
}  // namespace quorvel::hypocentre
