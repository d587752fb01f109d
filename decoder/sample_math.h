// The few operations of a glide that are defined in the 64-bit-significand
// extended format, rounding to nearest with ties to even:
//   - the time constant, duration x 0.17, rounded to extended then to double;
//   - the quotient -position / time constant, rounded the same way;
//   - a computed factor 1 - e (e a double from the exponential function);
//   - a sample: the offset factor x half-distance, the midpoint plus or minus
//     that offset, and the truncation of the extended result toward zero.
//
// Two implementations give the same results: one in exact integer arithmetic
// (every platform) and one in long double where that is the extended format
// (x86), which is faster. `precise` names the one this build uses.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "exact_math.h"

namespace quen {

// The double nearest to 0.17, by which a duration is scaled.
inline constexpr double kTimeConstantScale = 0.17;

namespace exact_glide {

// A factor held exactly: a table entry has 53 significant bits, a computed
// 1 - e up to 64.
struct Factor {
    exact::Value value;
};

inline double time_constant_product(int duration) {
    const exact::Value product =
        exact::multiply(exact::from_int(duration), exact::from_double(kTimeConstantScale));
    return exact::to_double(product);
}

inline double negated_quotient(int position, double time_constant) {
    return -exact::to_double(exact::divide(uint32_t(position), time_constant));
}

inline Factor table_factor(double factor) { return {exact::from_double(factor)}; }

inline Factor computed_factor(double e) {
    exact::Value minus_e = exact::from_double(e);
    minus_e.negative = !minus_e.negative;
    return {exact::add(exact::from_int(1), minus_e)};
}

// trunc(midpoint +/- factor x half), each step rounded to 64 bits.
inline int sample(const Factor& factor, double half, double midpoint, bool add_offset) {
    exact::Value offset = exact::multiply(factor.value, exact::from_double(half));
    if (!add_offset) offset.negative = !offset.negative;
    return int(exact::truncate(exact::add(exact::from_double(midpoint), offset)));
}

}  // namespace exact_glide

#if LDBL_MANT_DIG == 64
namespace extended_glide {

using Factor = long double;

inline double time_constant_product(int duration) {
    return double((long double)(duration) * (long double)(kTimeConstantScale));
}

inline double negated_quotient(int position, double time_constant) {
    return double(-(long double)(position) / (long double)(time_constant));
}

inline Factor table_factor(double factor) { return factor; }

inline Factor computed_factor(double e) { return 1.0L - (long double)(e); }

// Truncation toward zero of an extended value of magnitude below 2^31: rounds
// to nearest (no change of the rounding mode) and steps back when that went
// away from zero.
inline int truncate_toward_zero(long double value) {
    const long rounded = std::lrint(value);
    if (value >= 0) return int((long double)(rounded) > value ? rounded - 1 : rounded);
    return int((long double)(rounded) < value ? rounded + 1 : rounded);
}

inline int sample(Factor factor, double half, double midpoint, bool add_offset) {
    const long double offset = factor * (long double)(half);
    const long double value = add_offset ? (long double)(midpoint) + offset
                                         : (long double)(midpoint) - offset;
    return truncate_toward_zero(value);
}

}  // namespace extended_glide
#endif

#if LDBL_MANT_DIG == 64 && !defined(QUEN_EXACT_SAMPLE_MATH)
namespace precise = extended_glide;
#else
namespace precise = exact_glide;
#endif

}  // namespace quen
