// The few operations of a glide sample that need the 64-bit-significand
// extended format: the offset factor x half-distance, the midpoint plus or
// minus the offset, and the truncation of that extended value toward zero.
#pragma once

#include <cmath>
#include <limits>

namespace quen {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the glide arithmetic needs long double to be the 64-bit-significand "
              "extended format; this target would produce different wave files");

using Extended = long double;

// Truncation toward zero of a non-negative extended value below 2^31. Rounds
// to nearest (no change of the rounding mode) and steps back when that went up.
inline int truncate_toward_zero(Extended value) {
    const long rounded = std::lrint(value);
    return int(Extended(rounded) > value ? rounded - 1 : rounded);
}

// Offset of a sample: factor x half-distance, rounded once to extended.
inline Extended glide_offset(double factor, double half_distance) {
    return Extended(factor) * Extended(half_distance);
}

// Factor 1 - e^(-j/tau) of a glide whose row lies beyond the glide table: the
// quotient is formed in extended and rounded to double for the exponential.
inline Extended computed_factor(int position, double time_constant) {
    const double exponent = double(-Extended(position) / Extended(time_constant));
    return Extended(1) - Extended(std::exp(exponent));
}

inline Extended computed_offset(int position, double time_constant, double half_distance) {
    return computed_factor(position, time_constant) * Extended(half_distance);
}

}  // namespace quen
