// The exact integer arithmetic of a glide against independent values, and on
// x86 against the hardware's 64-bit-significand extended format, which it
// stands in for where long double is another format.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "exact_math.h"
#include "glide.h"
#include "glide_table.h"
#include "sample_math.h"

namespace {

namespace exact = quen::exact;
namespace eg = quen::exact_glide;

exact::Value value(uint64_t significand, int exponent, bool negative = false) {
    exact::Value v;
    v.significand = significand;
    v.exponent = exponent;
    v.negative = negative;
    return v;
}

// The value as a double; exact for the small values of these cases.
double as_double(const exact::Value& v) { return exact::to_double(v); }

TEST(ExactMath, RoundsToSixtyFourBitsWithTiesToEven) {
    struct Case {
        uint64_t significand;  // a 66-bit value is significand x 4 + low
        unsigned low;          // the two bits rounded away
        uint64_t expected;     // the 64-bit significand after rounding
        const char* why;
    };
    const uint64_t odd = 0x8000000000000001u;
    const uint64_t even = 0x8000000000000002u;
    const Case cases[] = {
        {odd, 0, odd, "exact"},
        {odd, 1, odd, "below half: down"},
        {odd, 3, odd + 1, "above half: up"},
        {odd, 2, odd + 1, "tie, odd: up to even"},
        {even, 2, even, "tie, even: stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        exact::Value v;
        v.significand = (exact::u128(c.significand) << 2) | c.low;
        const exact::Value r = exact::round_to_64(v);
        EXPECT_EQ(uint64_t(r.significand), c.expected);
        EXPECT_EQ(r.exponent, 2);
    }
    // A carry out of the top bit: all ones rounds up to the next power of two.
    exact::Value ones;
    ones.significand = (exact::u128(~uint64_t(0)) << 1) | 1;  // tie on an odd significand
    const exact::Value r = exact::round_to_64(ones);
    EXPECT_EQ(uint64_t(r.significand), uint64_t(1) << 63);
    EXPECT_EQ(r.exponent, 2);
    // A sticky bit below the tie decides it upwards.
    exact::Value tie;
    tie.significand = (exact::u128(even) << 1) | 1;
    EXPECT_EQ(uint64_t(exact::round_to_64(tie, false).significand), even);
    EXPECT_EQ(uint64_t(exact::round_to_64(tie, true).significand), even + 1);
}

TEST(ExactMath, SumsFarApartKeepTheirRounding) {
    // 1 + 2^-70 and 1 - 2^-70 round to 1; 1 - 2^-64 is exact in 64 bits, and
    // 1 + 2^-64 lies halfway between 1 and 1 + 2^-63, a tie that goes to 1.
    const exact::Value one = exact::from_int(1);
    EXPECT_EQ(as_double(exact::add(one, value(1, -70))), 1.0);
    const exact::Value below = exact::add(one, value(1, -70, true));
    EXPECT_EQ(uint64_t(below.significand), uint64_t(1) << 63);
    EXPECT_EQ(below.exponent, -63);
    const exact::Value just_below = exact::add(one, value(1, -64, true));
    EXPECT_EQ(uint64_t(just_below.significand), ~uint64_t(0));
    EXPECT_EQ(just_below.exponent, -64);
    const exact::Value tie = exact::add(one, value(1, -64));
    EXPECT_EQ(uint64_t(tie.significand), uint64_t(1) << 63);
    EXPECT_EQ(tie.exponent, -63);
    // An operand far below the other only breaks ties. In [4, 8) the last bit
    // of 64 is 2^-61: 7 - 2^-62 is a tie that goes to the even 7, while
    // 7 - 2^-62 - 2^-90 lies just below it and rounds to 7 - 2^-61.
    const exact::Value seven = exact::from_int(7);
    EXPECT_EQ(exact::truncate(exact::add(seven, value(1, -62, true))), 7);
    EXPECT_EQ(exact::truncate(exact::add(seven, value((uint64_t(1) << 28) | 1, -90, true))), 6);
    EXPECT_EQ(exact::truncate(exact::add(seven, value(1, -300, true))), 7);
    // And above a tie: 1 + 2^-64 + 2^-100 rounds up to 1 + 2^-63.
    const exact::Value above = exact::add(one, value((uint64_t(1) << 36) | 1, -100));
    EXPECT_EQ(uint64_t(above.significand), (uint64_t(1) << 63) | 1);
}

TEST(ExactMath, TruncatesTowardZero) {
    EXPECT_EQ(exact::truncate(exact::from_double(9196.999999)), 9196);
    EXPECT_EQ(exact::truncate(exact::from_double(-2.5)), -2);
    EXPECT_EQ(exact::truncate(exact::from_double(0.75)), 0);
    EXPECT_EQ(exact::truncate(exact::from_int(65278)), 65278);
}

TEST(ExactMath, QuotientRoundsTwiceLikeTheExtendedFormat) {
    // 1/3 in 64 bits, then in 53: the nearest double to 1/3.
    EXPECT_EQ(-eg::negated_quotient(1, 3.0), 1.0 / 3.0);
    EXPECT_EQ(-eg::negated_quotient(53, 18.02), 53 / 18.02);
    EXPECT_EQ(eg::time_constant_product(100), 17.0);
    EXPECT_EQ(eg::time_constant_product(12), 12 * 0.17);
}

// The worked examples of the format that depend on the extended format: the
// samples 9196 (not 9197) and the first samples of the computed glide 0 to
// 1000 over 106 samples, formed with the exact operations alone.
TEST(ExactMath, WorkedExamplesNeedingTheExtendedFormat) {
    const quen::GlideTable& table = quen::glide_table();
    const eg::Factor f11 = eg::table_factor(table.factor(1, 1));
    EXPECT_EQ(eg::sample(f11, 25000, 25000, false), 9196);
    EXPECT_EQ(eg::sample(f11, 25000, 25000, true), 40803);

    const double tau = eg::time_constant_product(106);
    EXPECT_EQ(std::ceil(tau), 19.0);
    const int first_four[] = {26, 27, 29, 31};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int position = 53 - i;
        const double e = std::exp(eg::negated_quotient(position, tau));
        EXPECT_EQ(eg::sample(eg::computed_factor(e), 500, 500, false), first_four[i]);
    }
}

#if LDBL_MANT_DIG == 64
namespace xg = quen::extended_glide;

long double as_long_double(const exact::Value& v) {
    // At most 64 significant bits: exact in the extended format.
    const long double magnitude = std::ldexp((long double)(uint64_t(v.significand)), v.exponent);
    return v.negative ? -magnitude : magnitude;
}

// Every (row, position) that a glide of duration 2 to 105 reads.
std::vector<std::pair<int, int>> table_positions_read() {
    std::set<std::pair<int, int>> read;
    for (int duration = 2; duration <= 105; ++duration) {
        const int row = quen::glide_row(quen::glide_time_constant(duration));
        const int highest = duration / 2 + 2;  // the second half of a falling glide of odd duration
        for (int position = 1; position <= highest; ++position) read.insert({row, position});
    }
    return {read.begin(), read.end()};
}

// Twice the half-distances: every value up to 4096, a stride over the rest,
// and the products of powers of 2 and 5 with small factors, for which the
// five-decimal factors give offsets close to whole numbers.
std::vector<int> doubled_half_distances() {
    std::set<int> h;
    for (int v = 0; v <= 4096; ++v) h.insert(v);
    for (int v = 4097; v <= 65278; v += 97) h.insert(v);
    for (int p2 = 1; p2 <= 65278; p2 *= 2)
        for (int p5 = 1; p2 * p5 <= 65278; p5 *= 5)
            for (int k = 1; k <= 9 && k * p2 * p5 <= 65278; ++k) h.insert(k * p2 * p5);
    h.insert(65278);
    h.insert(65277);
    return {h.begin(), h.end()};
}

TEST(ExactAgainstExtended, EveryTableFactorAWideSetOfLevels) {
    const quen::GlideTable& table = quen::glide_table();
    const std::vector<std::pair<int, int>> positions = table_positions_read();
    const std::vector<int> doubled = doubled_half_distances();
    long compared = 0;
    for (const auto& [row, position] : positions) {
        const double f = table.factor(row, position);
        const eg::Factor exact_factor = eg::table_factor(f);
        for (int h2 : doubled) {
            const double half = 0.5 * h2;
            // The lower level P: the bottom, one above, and the top; the
            // midpoint is P + H, a whole or half number like H.
            for (int lower : {0, 1, 65278 - h2}) {
                if (lower < 0) continue;
                const double midpoint = lower + half;
                for (bool add : {false, true}) {
                    const int got = eg::sample(exact_factor, half, midpoint, add);
                    const int want = xg::sample(f, half, midpoint, add);
                    if (got != want) {
                        ADD_FAILURE() << "row " << row << " position " << position << " H " << half
                                      << " M " << midpoint << (add ? " plus" : " minus") << ": exact "
                                      << got << ", extended " << want;
                        return;
                    }
                    ++compared;
                }
            }
            // The rounded offset itself, to the bit.
            const exact::Value offset = exact::multiply(exact_factor.value, exact::from_double(half));
            ASSERT_EQ(as_long_double(offset), (long double)(f) * (long double)(half))
                << "row " << row << " position " << position << " H " << half;
        }
    }
    EXPECT_GT(compared, 1000000);
}

TEST(ExactAgainstExtended, EveryTimeConstant) {
    for (int duration = 0; duration <= 65278; ++duration)
        ASSERT_EQ(eg::time_constant_product(duration), xg::time_constant_product(duration)) << duration;
}

TEST(ExactAgainstExtended, SeededComputedFactors) {
    const uint32_t seed = 20261222;
    std::mt19937 rng(seed);
    for (int i = 0; i < 200000; ++i) {
        const int duration = std::uniform_int_distribution<int>(106, 65278)(rng);
        const int position = std::uniform_int_distribution<int>(1, duration / 2 + 2)(rng);
        const int p = std::uniform_int_distribution<int>(0, 65278)(rng);
        const int a = std::uniform_int_distribution<int>(0, 65278)(rng);
        const double tau = quen::glide_time_constant(duration);
        const double q = eg::negated_quotient(position, tau);
        ASSERT_EQ(q, xg::negated_quotient(position, tau))
            << "seed " << seed << " case " << i << ": duration " << duration << " position " << position;
        const double e = std::exp(q);
        const eg::Factor exact_factor = eg::computed_factor(e);
        ASSERT_EQ(as_long_double(exact_factor.value), xg::computed_factor(e))
            << "seed " << seed << " case " << i;
        const bool rising = a >= p;
        const double half = rising ? 0.5 * (a - p) : 0.5 * (p - a);
        const double midpoint = rising ? a - half : a + half;
        for (bool add : {false, true})
            ASSERT_EQ(eg::sample(exact_factor, half, midpoint, add),
                      xg::sample(xg::computed_factor(e), half, midpoint, add))
                << "seed " << seed << " case " << i << ": P " << p << " A " << a << " D " << duration
                << " j " << position;
    }
}
#endif

}  // namespace
