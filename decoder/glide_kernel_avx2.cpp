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

constexpr GlideKernels kAvx2{plain_both_halves, plain_one_half, avx2_fill_chains};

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
