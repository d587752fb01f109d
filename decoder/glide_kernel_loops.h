// The loop bodies of the glide kernels (glide_kernel.h), included by each
// file that builds a set of them for one instruction set. Internal to each
// including file (an unnamed namespace), so that a body built for one
// instruction set never stands in for another's.
#pragma once

#include <cstdint>
#include <cstring>

#include "glide_kernel.h"

namespace quen {
namespace {

// Plain loops that the compiler vectorises for wide vectors (AVX2).
inline int plain_both_halves(const double* factor, int count, double scale,
                             RaisedBase forward_base, uint16_t* forward, double backward_base,
                             uint16_t* backward_last, uint16_t mask) {
    // No comparisons, so that the loop vectorises. The backward sample is
    // the whole sum of the bases less the forward truncation (glide_kernel.h).
    const int whole_sum = int(forward_base.base + backward_base);
    int near_whole = 0;
    for (int i = 0; i < count; ++i) {
        const double offset = factor[i] * scale;
        const int forward_below = int(forward_base.below + offset);
        const int forward_above = int(forward_base.above + offset);
        near_whole |= forward_above - forward_below;
        forward[i] = uint16_t((forward_below - 1) ^ mask);
        backward_last[-i] = uint16_t((whole_sum - forward_below) ^ mask);
    }
    return near_whole;
}

inline int plain_one_half(const double* factor, int count, double scale, RaisedBase base,
                          bool forward, uint16_t* out, uint16_t mask) {
    int near_whole = 0;
    const int step = forward ? 1 : -1;
    for (int i = 0; i < count; ++i) {
        const Truncations t = truncations(base, factor[i], scale);
        near_whole |= t.above - t.below;
        out[i * step] = uint16_t((t.below - 1) ^ mask);
    }
    return near_whole;
}

inline int plain_run(const double* factor, int count, double scale, RaisedBase base,
                     uint16_t* out, uint16_t mask) {
    int near_whole = 0;
    for (int i = 0; i < count; ++i) {
        const Truncations t = truncations(base, factor[i], scale);
        near_whole |= t.above - t.below;
        out[i] = uint16_t((t.below - 1) ^ mask);
    }
    return near_whole;
}

// render_halves from a render_both_halves and a run of the forward half's
// last positions.
// The whole sum stands in for the forward base, the backward base being 0:
// both_halves takes the base only for that sum.
template <auto both_halves, auto run>
inline int split_halves(const double* factor, int shared, int forward_count, double scale,
                        double below, double above, uint16_t* forward, int whole_sum,
                        uint16_t mask) {
    const RaisedBase forward_base{below, above, double(whole_sum)};
    return both_halves(factor, shared, scale, forward_base, forward, 0.0, forward - 1, mask) |
           run(factor + shared, forward_count - shared, scale, forward_base, forward + shared, mask);
}

// render_table_glides from a render_halves.
template <auto halves>
inline uint64_t table_glides_by_halves(const TableGlideJob* jobs, int count, uint16_t mask) {
    uint64_t near = 0;
    for (int i = 0; i < count; ++i) {
        const TableGlideJob& j = jobs[i];
        const int found = halves(j.factor, j.shared, j.forward_count, j.scale, j.below, j.above,
                                 j.forward, j.whole_sum, mask);
        near |= uint64_t(found != 0) << i;
    }
    return near;
}

inline void plain_fill_chains(const double* start, double step, int rows, double* out) {
    for (int b = 0; b < kChains; ++b) out[b] = start[b];
    for (int i = kChains; i < kChains * rows; ++i) out[i] = out[i - kChains] * step;
}

#if defined(__GNUC__)
// With the compiler's own vectors (GCC and Clang).

using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

template <class Vector>
inline __attribute__((always_inline)) Vector load(const double* from) {
    Vector v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// The chains in registers: each product depends on the one a row before, so
// they are formed as vectors that never pass through memory, enough of them
// at once to keep the multiplier busy while each waits for its product.
template <class Vector>
inline __attribute__((always_inline)) void vector_fill_chains(const double* start, double step,
                                                              int rows, double* out) {
    constexpr int kWidth = sizeof(Vector) / sizeof(double);
    constexpr int kVectors = kChains / kWidth;
    Vector chain[kVectors];
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) chain[v] = load<Vector>(start + v * kWidth);
    for (int row = 0; row < rows; ++row) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(out + kChains * row + v * kWidth, &chain[v], sizeof chain[v]);
            chain[v] *= step;
        }
    }
}

// Calls step(i) for the vectors of count >= kWidth positions, the last one
// ending at the last position (it may overlap the one before: both write the
// same samples there).
template <int kWidth, class Step>
inline __attribute__((always_inline)) void each_vector(int count, Step step) {
    int i = 0;
    for (; i + kWidth <= count; i += kWidth) step(i);
    if (i < count) step(count - kWidth);
}

// Whether any lane of near is not zero.
template <int kWidth, class Ints>
inline __attribute__((always_inline)) int any_lane(Ints near) {
    int any = 0;
#pragma GCC unroll 16
    for (int k = 0; k < kWidth; ++k) any |= near[k];
    return any;
}

// A run of samples in order (render_run), a vector of Vector's width at a
// time: Ints and Samples hold as many 32-bit and 16-bit lanes. A run of at
// least one vector ends with a vector that stops at its last sample, which
// writes a few samples once more with the same values; a shorter run is
// rendered one sample at a time.
template <class Vector, class Ints, class Samples>
inline __attribute__((always_inline)) int vector_run(const double* factor, int count, double scale,
                                                     RaisedBase base, uint16_t* out,
                                                     uint16_t mask) {
    constexpr int kWidth = sizeof(Vector) / sizeof(double);
    if (count < kWidth) return plain_run(factor, count, scale, base, out, mask);
    // XORed with the mask in 32-bit lanes, which hold no more than 16 bits
    // either way.
    const int lanes_mask = int(mask);
    Ints near = {};
    auto step = [&](int i) __attribute__((always_inline)) {
        const Vector offset = load<Vector>(factor + i) * scale;
        const Ints below = __builtin_convertvector(base.below + offset, Ints);
        near |= __builtin_convertvector(base.above + offset, Ints) - below;
        const Samples samples = __builtin_convertvector((below - 1) ^ lanes_mask, Samples);
        std::memcpy(out + i, &samples, sizeof samples);
    };
    each_vector<kWidth>(count, step);
    return any_lane<kWidth>(near);
}

// Both halves (render_both_halves) a vector of Vector's width at a time,
// the backward samples reversed by reverse(Samples); the last vector ends at
// the last position, as in vector_run.
template <class Vector, class Ints, class Samples, class Reverse>
inline __attribute__((always_inline)) int vector_both_halves(
    const double* factor, int count, double scale, RaisedBase forward_base, uint16_t* forward,
    double backward_base, uint16_t* backward_last, uint16_t mask, Reverse reverse) {
    constexpr int kWidth = sizeof(Vector) / sizeof(double);
    if (count < kWidth)
        return plain_both_halves(factor, count, scale, forward_base, forward, backward_base,
                                 backward_last, mask);
    const int lanes_mask = int(mask);
    const int whole_sum = int(forward_base.base + backward_base);
    Ints near = {};
    auto step = [&](int i) __attribute__((always_inline)) {
        const Vector offset = load<Vector>(factor + i) * scale;
        const Ints below = __builtin_convertvector(forward_base.below + offset, Ints);
        near |= __builtin_convertvector(forward_base.above + offset, Ints) - below;
        const Samples ahead = __builtin_convertvector((below - 1) ^ lanes_mask, Samples);
        const Samples back = reverse(__builtin_convertvector((whole_sum - below) ^ lanes_mask, Samples));
        std::memcpy(forward + i, &ahead, sizeof ahead);
        std::memcpy(backward_last - i - (kWidth - 1), &back, sizeof back);
    };
    each_vector<kWidth>(count, step);
    return any_lane<kWidth>(near);
}

using TwoInts = int32_t __attribute__((vector_size(8)));
using TwoSamples = uint16_t __attribute__((vector_size(4)));
using FourInts = int32_t __attribute__((vector_size(16)));
using FourSamples = uint16_t __attribute__((vector_size(8)));

// Both halves with pairs of doubles (SSE2, NEON), which the compiler does
// not find in plain_both_halves: four positions a step, the rest one by one.
using IntPair = TwoInts;

inline __attribute__((always_inline)) FourInts truncate(Pair low, Pair high) {
    const IntPair a = __builtin_convertvector(low, IntPair);
    const IntPair b = __builtin_convertvector(high, IntPair);
    return __builtin_shufflevector(a, b, 0, 1, 2, 3);
}

inline int pair_both_halves(const double* factor, int count, double scale,
                            RaisedBase forward_base, uint16_t* forward, double backward_base,
                            uint16_t* backward_last, uint16_t mask) {
    const FourSamples masks = {mask, mask, mask, mask};
    const int sum = int(forward_base.base + backward_base);
    const FourInts whole_sum = {sum, sum, sum, sum};
    FourInts near = {};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Pair low = load<Pair>(factor + i) * scale;
        const Pair high = load<Pair>(factor + i + 2) * scale;
        const FourInts ahead = truncate(forward_base.below + low, forward_base.below + high);
        const FourInts back = whole_sum - ahead;
        near |= truncate(forward_base.above + low, forward_base.above + high) - ahead;
        const FourSamples ahead_samples = __builtin_convertvector(ahead - 1, FourSamples) ^ masks;
        const FourSamples back_samples = __builtin_convertvector(back, FourSamples) ^ masks;
        const FourSamples reversed =
            __builtin_shufflevector(back_samples, back_samples, 3, 2, 1, 0);
        std::memcpy(forward + i, &ahead_samples, sizeof ahead_samples);
        std::memcpy(backward_last - i - 3, &reversed, sizeof reversed);
    }
    // Lanes gathered by shuffles: taking near[k] would keep near in memory.
    const FourInts pairs = near | __builtin_shufflevector(near, near, 2, 3, 0, 1);
    const FourInts all = pairs | __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2);
    return all[0] | plain_both_halves(factor + i, count - i, scale, forward_base, forward + i,
                                      backward_base, backward_last - i, mask);
}
#endif

}  // namespace
}  // namespace quen
