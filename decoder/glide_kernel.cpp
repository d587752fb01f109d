// The inner loops of the block renderer (see glide_kernel.h).
//
// Plain loops that the compiler vectorises. On x86-64 with GCC each loop is
// built twice, for AVX2 and for the baseline, and the loader picks one by
// the processor: AVX2 forms four samples an instruction where SSE2 forms
// two. Both clones perform the same IEEE operations in the same order (the
// build never contracts a multiply and an add: -ffp-contract=off), so they
// write the same values.
#include "glide_kernel.h"

#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define QUEN_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define QUEN_AVX2_CLONE
#endif

namespace quen {

QUEN_AVX2_CLONE
int render_both_halves(const double* factor, int count, double scale, RaisedBase forward_base,
                       uint16_t* forward, RaisedBase backward_base, uint16_t* backward_last) {
    // Conversion truncates toward zero, like floor for the raised values,
    // which are positive. No comparisons, so that the loop vectorises.
    int near_whole = 0;
    for (int i = 0; i < count; ++i) {
        const double offset = factor[i] * scale;
        const int forward_below = int(forward_base.below + offset);
        const int forward_above = int(forward_base.above + offset);
        const int backward_below = int(backward_base.below - offset);
        const int backward_above = int(backward_base.above - offset);
        near_whole |= (forward_above - forward_below) | (backward_above - backward_below);
        forward[i] = uint16_t(forward_below - 1);
        backward_last[-i] = uint16_t(backward_below - 1);
    }
    return near_whole;
}

QUEN_AVX2_CLONE
int render_one_half(const double* factor, int count, double scale, RaisedBase base, bool forward,
                    uint16_t* out) {
    int near_whole = 0;
    const int step = forward ? 1 : -1;
    for (int i = 0; i < count; ++i) {
        const Truncations t = truncations(base, factor[i], scale);
        near_whole |= t.above - t.below;
        out[i * step] = uint16_t(t.below - 1);
    }
    return near_whole;
}

QUEN_AVX2_CLONE
void fill_chains(const double* start, double step, int rows, double* out) {
#if defined(__GNUC__)
    // The chains in registers: each product depends on the one a row
    // before, so they are formed as vectors that never pass through memory.
    using Vector = double __attribute__((vector_size(32)));
    Vector low, high;
    std::memcpy(&low, start, sizeof low);
    std::memcpy(&high, start + 4, sizeof high);
    for (int row = 0; row < rows; ++row) {
        std::memcpy(out + 8 * row, &low, sizeof low);
        std::memcpy(out + 8 * row + 4, &high, sizeof high);
        low *= step;
        high *= step;
    }
#else
    for (int b = 0; b < 8; ++b) out[b] = start[b];
    for (int i = 8; i < 8 * rows; ++i) out[i] = out[i - 8] * step;
#endif
}

}  // namespace quen
