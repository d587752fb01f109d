// The AVX-512 set of glide kernels (see glide_kernel.h): four vectors of
// eight positions a step, the last step's cut by masks, so that a glide half
// of up to 32 positions takes that one step and no loop branch that its
// length could mispredict. Built on x86-64 with GCC or Clang; elsewhere there is
// no such set.
#include "glide_kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// What follows, and only that, is built for AVX-512 (see glide_kernel_avx2.cpp).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq")
#endif
#include "glide_kernel_loops.h"

namespace quen {
namespace {

constexpr int kVectors = 4;  // vectors of 8 positions a step

// The lanes of the four vectors of a step, one byte each: the low
// `remaining` bits (clamped to 0 .. 32), formed once a step rather than a
// vector at a time.
inline uint32_t step_lanes(int remaining) {
    const int r = std::clamp(remaining, 0, 32);
    return uint32_t((uint64_t(1) << r) - 1);
}

// The same for samples stored in reverse order: in each byte the high bits,
// as many as the vector has lanes in use.
inline uint32_t reversed_step_lanes(int remaining) {
    const int r = std::clamp(remaining, 0, 32);
    const int whole = r & ~7;
    const uint64_t partial = (0xFF00u >> (r & 7)) & 0xFFu;
    return uint32_t(((uint64_t(1) << whole) - 1) | partial << whole);
}

using Oct = double __attribute__((vector_size(64)));
using EightInts = int32_t __attribute__((vector_size(32)));

// Truncation toward zero of each double to a 32-bit integer. (The
// library's intrinsic for it draws a warning from some compilers.)
inline __m256i truncate(__m512d values) {
    return __m256i(__builtin_convertvector(Oct(values), EightInts));
}

// The low 16 bits of each 32-bit lane.
inline __m128i to_samples(__m256i lanes32) { return _mm256_cvtepi32_epi16(lanes32); }

struct Forms {
    __m256i below;  // truncations of the two raised forms
    __m256i near;   // their differences, 0 outside the lanes
};

// The truncations of base + factor x scale for the lanes of one vector.
inline Forms truncate_forms(const double* factor, __mmask8 m, __m512d scale, __m512d below,
                            __m512d above) {
    const __m512d offset = _mm512_mul_pd(_mm512_maskz_loadu_pd(m, factor), scale);
    const __m256i low = truncate(_mm512_add_pd(below, offset));
    const __m256i high = truncate(_mm512_add_pd(above, offset));
    return {low, _mm256_maskz_sub_epi32(m, high, low)};
}

inline __attribute__((always_inline)) int halves(const double* factor, int shared,
                                                 int forward_count, double scale,
                                                 double forward_below, double forward_above,
                                                 uint16_t* forward, int sum,
                                                 uint16_t* backward_last, uint16_t mask) {
    const __m512d scales = _mm512_set1_pd(scale);
    const __m512d below = _mm512_set1_pd(forward_below);
    const __m512d above = _mm512_set1_pd(forward_above);
    const __m256i ones = _mm256_set1_epi32(1);
    const __m256i masks = _mm256_set1_epi32(mask);
    const __m256i whole_sum = _mm256_set1_epi32(sum);
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    __m256i near = _mm256_setzero_si256();
    auto step = [&](int at, __mmask8 m, __mmask8 reversed) __attribute__((always_inline)) {
        const Forms f = truncate_forms(factor + at, m, scales, below, above);
        near = _mm256_or_si256(near, f.near);
        const __m256i ahead = _mm256_xor_si256(_mm256_sub_epi32(f.below, ones), masks);
        const __m256i back = _mm256_xor_si256(_mm256_sub_epi32(whole_sum, f.below), masks);
        _mm_mask_storeu_epi16(forward + at, m, to_samples(ahead));
        _mm_mask_storeu_epi16(backward_last - at - 7, reversed,
                              _mm_shuffle_epi8(to_samples(back), reverse));
    };
    // Whole steps while more than two remain, which a short half never
    // enters; then masked steps.
    int i = 0;
    for (; shared - i > 2 * 8 * kVectors; i += 8 * kVectors) {
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) step(i + 8 * v, 0xFF, 0xFF);
    }
    for (; i < forward_count; i += 8 * kVectors) {
        const uint32_t ahead = step_lanes(forward_count - i);
        const uint32_t back = reversed_step_lanes(shared - i);
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v)
            step(i + 8 * v, __mmask8(ahead >> 8 * v), __mmask8(back >> 8 * v));
    }
    return _mm256_testz_si256(near, near) ? 0 : 1;
}

int avx512_halves(const double* factor, int shared, int forward_count, double scale,
                  double below, double above, uint16_t* forward, int whole_sum, uint16_t mask) {
    return halves(factor, shared, forward_count, scale, below, above, forward, whole_sum,
                  forward - 1, mask);
}

int avx512_both_halves(const double* factor, int count, double scale, RaisedBase forward_base,
                       uint16_t* forward, double backward_base, uint16_t* backward_last,
                       uint16_t mask) {
    return halves(factor, count, count, scale, forward_base.below, forward_base.above, forward,
                  int(forward_base.base + backward_base), backward_last, mask);
}

int avx512_run(const double* factor, int count, double scale, RaisedBase base, uint16_t* out,
               uint16_t mask) {
    const __m512d scales = _mm512_set1_pd(scale);
    const __m512d below = _mm512_set1_pd(base.below);
    const __m512d above = _mm512_set1_pd(base.above);
    const __m256i ones = _mm256_set1_epi32(1);
    const __m256i masks = _mm256_set1_epi32(mask);
    __m256i near = _mm256_setzero_si256();
    auto step = [&](int at, __mmask8 m) __attribute__((always_inline)) {
        const Forms f = truncate_forms(factor + at, m, scales, below, above);
        near = _mm256_or_si256(near, f.near);
        const __m256i samples = _mm256_xor_si256(_mm256_sub_epi32(f.below, ones), masks);
        _mm_mask_storeu_epi16(out + at, m, to_samples(samples));
    };
    int i = 0;
    for (; count - i > 2 * 8 * kVectors; i += 8 * kVectors) {
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) step(i + 8 * v, 0xFF);
    }
    for (; i < count; i += 8 * kVectors) {
        const uint32_t in_run = step_lanes(count - i);
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) step(i + 8 * v, __mmask8(in_run >> 8 * v));
    }
    return _mm256_testz_si256(near, near) ? 0 : 1;
}

int avx512_one_half(const double* factor, int count, double scale, RaisedBase base, bool forward,
                    uint16_t* out, uint16_t mask) {
    return plain_one_half(factor, count, scale, base, forward, out, mask);
}

// Four vectors of four chains keep more products in flight than two of eight.
void avx512_fill_chains(const double* start, double step, int rows, double* out) {
    vector_fill_chains<Quad>(start, step, rows, out);
}

constexpr GlideKernels kAvx512{avx512_both_halves, avx512_halves, avx512_one_half, avx512_run,
                               avx512_fill_chains};

}  // namespace
// The choice below runs on any processor: built for the baseline again.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const GlideKernels* avx512_glide_kernels() {
    __builtin_cpu_init();
    const bool all = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return all ? &kAvx512 : nullptr;
}

}  // namespace quen
#else
namespace quen {

const GlideKernels* avx512_glide_kernels() { return nullptr; }

}  // namespace quen
#endif
