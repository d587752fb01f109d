// The portable set of glide kernels and the choice of a set (see
// glide_kernel.h).
#include "glide_kernel.h"

#include "glide_kernel_loops.h"

namespace quen {
namespace {

#if defined(__GNUC__)
void portable_fill_chains(const double* start, double step, int rows, double* out) {
    vector_fill_chains<Pair>(start, step, rows, out);
}

// Fixes the vector types of the shared loop, leaving a function with exactly the signature of
// render_run, so that kPortable can point to it.
int pair_run(const double* factor, int count, double scale, RaisedBase base, uint16_t* out,
             uint16_t mask) {
    return vector_run<Pair, TwoInts, TwoSamples>(factor, count, scale, base, out, mask);
}

constexpr auto pair_halves = split_halves<pair_both_halves, plain_run>;
// Initialisers go by position, in the order of the fields of GlideKernels. pair_halves serves
// twice, as render_halves and inside the table loop.
constexpr GlideKernels kPortable{pair_both_halves, pair_halves, plain_one_half, pair_run,
                                 portable_fill_chains, table_glides_by_halves<pair_halves>};
#else
constexpr auto plain_halves = split_halves<plain_both_halves, plain_run>;
constexpr GlideKernels kPortable{plain_both_halves, plain_halves, plain_one_half, plain_run,
                                 plain_fill_chains, table_glides_by_halves<plain_halves>};
#endif

const GlideKernels& choose_kernels() {
    // The widest set is asked for first: a processor with AVX-512 has AVX2 too, so the other order
    // would never reach this set.
    if (const GlideKernels* avx512 = avx512_glide_kernels()) return *avx512;
    const GlideKernels* avx2 = avx2_glide_kernels();
    return avx2 != nullptr ? *avx2 : kPortable;
}

}  // namespace

const GlideKernels& portable_glide_kernels() { return kPortable; }

const GlideKernels& glide_kernels() {
    // Initialised on the first call, even if threads race to it; later calls skip the processor
    // checks.
    static const GlideKernels& chosen = choose_kernels();
    return chosen;
}

}  // namespace quen
