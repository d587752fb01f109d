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
constexpr int kGroup = 16;   // positions whose samples are formed together

// The lanes of the four vectors of a step, one bit a position: the low
// `remaining` bits (clamped to 0 .. 32), formed once a step rather than a
// vector at a time.
inline uint32_t step_lanes(int remaining) {
    const int r = std::clamp(remaining, 0, 32);
    return uint32_t((uint64_t(1) << r) - 1);
}

// The same for samples stored in reverse order, a group of 16 to each half
// of the word: in each the high bits, as many as the group has lanes in use.
inline uint32_t reversed_step_lanes(int remaining) {
    const int r = std::clamp(remaining, 0, 32);
    const int whole = r & ~(kGroup - 1);
    const uint64_t partial = (0xFFFF0000u >> (r & (kGroup - 1))) & 0xFFFFu;
    return uint32_t(((uint64_t(1) << whole) - 1) | partial << whole);
}

using Oct = double __attribute__((vector_size(64)));
using EightInts = int32_t __attribute__((vector_size(32)));

// Truncation toward zero of each double to a 32-bit integer. (The
// library's intrinsic for it draws a warning from some compilers.)
inline __m256i truncate(__m512d values) {
    return __m256i(__builtin_convertvector(Oct(values), EightInts));
}

// The low 16 bits of the 32-bit lanes of two vectors, in one: the samples
// of 16 positions. They are 0 .. 65535, and what follows (less 1, the sum
// less them, the mask, the difference of the two forms) keeps its low 16
// bits when formed on 16 bits alone, so 16 positions take one operation.
inline __m256i low_words(__m256i first, __m256i second) {
    const __m256i index = _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28,
                                            30);
    return _mm256_permutex2var_epi16(first, index, second);
}

struct Forms {
    __m256i below;  // truncations of the lower raised form, 16 bits each
    __m256i near;   // the differences of the two forms, 0 outside the lanes
};

// The truncations of base + factor x scale for a group of 16 positions.
inline __attribute__((always_inline)) Forms truncate_forms(const double* factor, __mmask16 m,
                                                           __m512d scale, __m512d below,
                                                           __m512d above) {
    const __m512d first = _mm512_mul_pd(_mm512_maskz_loadu_pd(__mmask8(m), factor), scale);
    const __m512d second = _mm512_mul_pd(_mm512_maskz_loadu_pd(__mmask8(m >> 8), factor + 8), scale);
    const __m256i low = low_words(truncate(_mm512_add_pd(below, first)),
                                  truncate(_mm512_add_pd(below, second)));
    const __m256i high = low_words(truncate(_mm512_add_pd(above, first)),
                                   truncate(_mm512_add_pd(above, second)));
    return {low, _mm256_maskz_sub_epi16(m, high, low)};
}

inline __attribute__((always_inline)) int halves(const double* factor, int shared,
                                                 int forward_count, double scale,
                                                 double forward_below, double forward_above,
                                                 uint16_t* forward, int sum,
                                                 uint16_t* backward_last, uint16_t mask) {
    const __m512d scales = _mm512_set1_pd(scale);
    const __m512d below = _mm512_set1_pd(forward_below);
    const __m512d above = _mm512_set1_pd(forward_above);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i masks = _mm256_set1_epi16(short(mask));
    const __m256i whole_sum = _mm256_set1_epi16(short(sum));
    const __m256i reverse = _mm256_setr_epi16(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m256i near = _mm256_setzero_si256();
    auto step = [&](int at, __mmask16 m, __mmask16 reversed) __attribute__((always_inline)) {
        const Forms f = truncate_forms(factor + at, m, scales, below, above);
        near = _mm256_or_si256(near, f.near);
        const __m256i ahead = _mm256_xor_si256(_mm256_sub_epi16(f.below, ones), masks);
        const __m256i back = _mm256_xor_si256(_mm256_sub_epi16(whole_sum, f.below), masks);
        _mm256_mask_storeu_epi16(forward + at, m, ahead);
        _mm256_mask_storeu_epi16(backward_last - at - (kGroup - 1), reversed,
                                 _mm256_permutexvar_epi16(reverse, back));
    };
    // Whole steps while more than two remain, which a short half never
    // enters; then masked steps.
    int i = 0;
    for (; shared - i > 2 * 8 * kVectors; i += 8 * kVectors) {
        step(i, 0xFFFF, 0xFFFF);
        step(i + kGroup, 0xFFFF, 0xFFFF);
    }
    for (; i < forward_count; i += 8 * kVectors) {
        const uint32_t ahead = step_lanes(forward_count - i);
        const uint32_t back = reversed_step_lanes(shared - i);
        step(i, __mmask16(ahead), __mmask16(back));
        step(i + kGroup, __mmask16(ahead >> kGroup), __mmask16(back >> kGroup));
    }
    return _mm256_testz_si256(near, near) ? 0 : 1;
}

int avx512_halves(const double* factor, int shared, int forward_count, double scale,
                  double below, double above, uint16_t* forward, int whole_sum, uint16_t mask) {
    return halves(factor, shared, forward_count, scale, below, above, forward, whole_sum,
                  forward - 1, mask);
}

// The glides one after another in one loop, whose constants stay in
// registers from one glide to the next.
uint64_t avx512_table_glides(const TableGlideJob* jobs, int count, uint16_t mask) {
    uint64_t near = 0;
    for (int i = 0; i < count; ++i) {
        const TableGlideJob& j = jobs[i];
        const int found = halves(j.factor, j.shared, j.forward_count, j.scale, j.below, j.above,
                                 j.forward, j.whole_sum, j.forward - 1, mask);
        near |= uint64_t(found != 0) << i;
    }
    return near;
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
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i masks = _mm256_set1_epi16(short(mask));
    __m256i near = _mm256_setzero_si256();
    auto step = [&](int at, __mmask16 m) __attribute__((always_inline)) {
        const Forms f = truncate_forms(factor + at, m, scales, below, above);
        near = _mm256_or_si256(near, f.near);
        const __m256i samples = _mm256_xor_si256(_mm256_sub_epi16(f.below, ones), masks);
        _mm256_mask_storeu_epi16(out + at, m, samples);
    };
    int i = 0;
    for (; count - i > 2 * 8 * kVectors; i += 8 * kVectors) {
        step(i, 0xFFFF);
        step(i + kGroup, 0xFFFF);
    }
    for (; i < count; i += 8 * kVectors) {
        const uint32_t in_run = step_lanes(count - i);
        step(i, __mmask16(in_run));
        step(i + kGroup, __mmask16(in_run >> kGroup));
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

constexpr GlideKernels kAvx512{avx512_both_halves, avx512_halves,     avx512_one_half,
                               avx512_run,         avx512_fill_chains, avx512_table_glides};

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
