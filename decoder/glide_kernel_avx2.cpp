// The AVX2 set of glide kernels (see glide_kernel.h): the plain loops built
// for AVX2, which forms four samples an instruction where SSE2 forms two.
// Built on x86-64 with GCC or Clang; elsewhere there is no such set.
#include "glide_kernel.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// What follows, and only that, is built for AVX2 (the headers above are
// not, so that no inline function of theirs is built for AVX2 alone).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "glide_kernel_loops.h"

namespace quen {
namespace {

void avx2_fill_chains(const double* start, double step, int rows, double* out) {
    vector_fill_chains<Quad>(start, step, rows, out);
}

int avx2_run(const double* factor, int count, double scale, RaisedBase base, uint16_t* out,
             uint16_t mask) {
    return vector_run<Quad, FourInts, FourSamples>(factor, count, scale, base, out, mask);
}

int avx2_both_halves(const double* factor, int count, double scale, RaisedBase forward_base,
                     uint16_t* forward, double backward_base, uint16_t* backward_last,
                     uint16_t mask) {
    auto reverse = [](FourSamples s) { return __builtin_shufflevector(s, s, 3, 2, 1, 0); };
    return vector_both_halves<Quad, FourInts, FourSamples>(factor, count, scale, forward_base,
                                                           forward, backward_base, backward_last,
                                                           mask, reverse);
}

constexpr auto avx2_halves = split_halves<avx2_both_halves, plain_run>;
constexpr GlideKernels kAvx2{avx2_both_halves, avx2_halves,      plain_one_half,
                             avx2_run,         avx2_fill_chains, table_glides_by_halves<avx2_halves>};

}  // namespace
// The choice below runs on any processor: built for the baseline again.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const GlideKernels* avx2_glide_kernels() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

}  // namespace quen
#else
namespace quen {

const GlideKernels* avx2_glide_kernels() { return nullptr; }

}  // namespace quen
#endif
