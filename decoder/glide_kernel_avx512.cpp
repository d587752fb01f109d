// The AVX-512 set of glide kernels (see glide_kernel.h): the vector loops
// eight samples a step, so that a short glide half takes a few steps.
// Built on x86-64 with GCC or Clang; elsewhere there is no such set.
#include "glide_kernel.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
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

using Oct = double __attribute__((vector_size(64)));
using EightInts = int32_t __attribute__((vector_size(32)));
using EightSamples = uint16_t __attribute__((vector_size(16)));

int avx512_both_halves(const double* factor, int count, double scale, RaisedBase forward_base,
                       uint16_t* forward, double backward_base, uint16_t* backward_last,
                       uint16_t mask) {
    auto reverse = [](EightSamples s) { return __builtin_shufflevector(s, s, 7, 6, 5, 4, 3, 2, 1, 0); };
    return vector_both_halves<Oct, EightInts, EightSamples>(factor, count, scale, forward_base,
                                                            forward, backward_base,
                                                            backward_last, mask, reverse);
}

int avx512_one_half(const double* factor, int count, double scale, RaisedBase base, bool forward,
                    uint16_t* out, uint16_t mask) {
    return plain_one_half(factor, count, scale, base, forward, out, mask);
}

int avx512_run(const double* factor, int count, double scale, RaisedBase base, uint16_t* out,
               uint16_t mask) {
    return vector_run<Oct, EightInts, EightSamples>(factor, count, scale, base, out, mask);
}

// Four vectors of four chains keep more products in flight than two of eight.
void avx512_fill_chains(const double* start, double step, int rows, double* out) {
    vector_fill_chains<Quad>(start, step, rows, out);
}

constexpr GlideKernels kAvx512{avx512_both_halves, avx512_one_half, avx512_run, avx512_fill_chains};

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
