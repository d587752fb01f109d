// Exact integer arithmetic for the few glide operations that are defined in
// the 64-bit-significand extended format: products, sums and quotients
// rounded to 64 significant bits with ties to even, and truncation toward
// zero. Used wherever long double is not that format, so that every platform
// writes the same samples; on x86 it is tested against the hardware format.
//
// A value is sign x significand x 2^exponent with a 128-bit significand, so
// every product and aligned sum that a glide forms is held without loss
// before its one rounding.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quen::exact {

__extension__ typedef unsigned __int128 u128;

struct Value {
    u128 significand = 0;
    int exponent = 0;
    bool negative = false;
};

inline int bit_length(u128 v) {
    const uint64_t high = uint64_t(v >> 64);
    if (high != 0) return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(uint64_t(v));
}

// Rounds |v| to `bits` significant bits, ties to even. `sticky` says that
// non-zero bits below the significand were already dropped (they are smaller
// than half a unit of its last bit, so they only break ties).
inline Value round_to_bits(Value v, int bits, bool sticky = false) {
    const int excess = bit_length(v.significand) - bits;
    if (excess <= 0) return v;
    const u128 dropped = v.significand & ((u128(1) << excess) - 1);
    const u128 half = u128(1) << (excess - 1);
    u128 kept = v.significand >> excess;
    const bool above_half = dropped > half || (dropped == half && sticky);
    const bool tie = dropped == half && !sticky;
    if (above_half || (tie && (kept & 1) != 0)) ++kept;
    v.significand = kept;
    v.exponent += excess;
    // A carry out of the top bit leaves one bit too many, always a zero.
    if (bit_length(v.significand) > bits) {
        v.significand >>= 1;
        ++v.exponent;
    }
    return v;
}

inline Value round_to_64(Value v, bool sticky = false) { return round_to_bits(v, 64, sticky); }

// The exact value of a finite double.
inline Value from_double(double d) {
    uint64_t bits;  // copied, as not every standard library has std::bit_cast
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = int((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    Value v;
    v.negative = (bits >> 63) != 0;
    if (biased == 0) {  // zero or subnormal
        v.significand = fraction;
        v.exponent = -1074;
    } else {
        v.significand = fraction | (uint64_t(1) << 52);
        v.exponent = biased - 1075;
    }
    return v;
}

inline Value from_int(int64_t i) {
    Value v;
    v.negative = i < 0;
    v.significand = u128(v.negative ? -uint64_t(i) : uint64_t(i));
    return v;
}

// The nearest double (ties to even) of a value in the normal range.
inline double to_double(Value v) {
    v = round_to_bits(v, 53);
    // At most 53 bits: exact as a double, and scaling by a power of two is exact.
    const double magnitude = std::ldexp(double(uint64_t(v.significand)), v.exponent);
    return v.negative ? -magnitude : magnitude;
}

// Product rounded to 64 bits; each operand has at most 64 significant bits.
inline Value multiply(const Value& a, const Value& b) {
    Value p;
    p.significand = a.significand * b.significand;
    p.exponent = a.exponent + b.exponent;
    p.negative = a.negative != b.negative;
    if (p.significand == 0) return Value{};
    return round_to_64(p);
}

// Sum rounded to 64 bits. Both operands are brought to one exponent, one
// bit below the finest bit either needs; an operand lying far below the other
// is shifted down instead, its lost bits folded into that spare last bit.
// The spare bit sits more than 60 bits under the rounding point, strictly
// between the neighbours of the true value, so it decides ties correctly for
// sums and differences alike.
inline Value add(Value a, Value b) {
    if (a.significand == 0) return round_to_64(b);
    if (b.significand == 0) return round_to_64(a);
    const int top_a = a.exponent + bit_length(a.significand);
    const int top_b = b.exponent + bit_length(b.significand);
    const int top = top_a > top_b ? top_a : top_b;
    int common = a.exponent < b.exponent ? a.exponent : b.exponent;
    if (common < top - 125) common = top - 125;
    auto align = [common](Value& v) {
        if (v.exponent >= common) {
            v.significand <<= (v.exponent - common + 1);
        } else {
            const int shift = common - v.exponent;
            const bool lost = shift >= 128 ? true
                                           : (v.significand & ((u128(1) << shift) - 1)) != 0;
            v.significand = shift >= 128 ? 0 : (v.significand >> shift) << 1;
            if (lost) v.significand |= 1;
        }
        v.exponent = common - 1;
    };
    align(a);
    align(b);
    Value sum;
    sum.exponent = common - 1;
    if (a.negative == b.negative) {
        sum.significand = a.significand + b.significand;
        sum.negative = a.negative;
    } else if (a.significand >= b.significand) {
        sum.significand = a.significand - b.significand;
        sum.negative = a.negative;
    } else {
        sum.significand = b.significand - a.significand;
        sum.negative = b.negative;
    }
    if (sum.significand == 0) return Value{};
    return round_to_64(sum);
}

// Quotient of a positive integer by a positive double, rounded to 64 bits.
inline Value divide(uint32_t numerator, double divisor) {
    const Value d = from_double(divisor);
    // Scale the numerator so the integer quotient has at least 66 bits; the
    // remainder then only serves as a sticky bit.
    const int shift = 127 - bit_length(numerator);
    const u128 scaled = u128(numerator) << shift;
    Value q;
    q.significand = scaled / d.significand;
    q.exponent = -shift - d.exponent;
    const bool remainder = scaled % d.significand != 0;
    return round_to_64(q, remainder);
}

// Truncation toward zero of a value whose magnitude is below 2^62.
inline int64_t truncate(const Value& v) {
    u128 magnitude = v.significand;
    if (v.exponent >= 0)
        magnitude <<= v.exponent;
    else
        magnitude = v.exponent <= -128 ? 0 : magnitude >> -v.exponent;
    const int64_t whole = int64_t(uint64_t(magnitude));
    return v.negative ? -whole : whole;
}

}  // namespace quen::exact
