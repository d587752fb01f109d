// The inner loops of the block renderer: glide samples formed in double
// precision from an array of factors, both halves of a glide at once, and
// the products that approximate a duration's exponentials.
//
// Every sample of a glide is a base (a level or the midpoint) plus a factor
// times a signed scale (the half-distance or its negative). The loops form
// each sample twice, with the base lowered and raised by kNearWhole, and
// truncate both: where the two agree, no whole number lies within kNearWhole
// of the sample, and the agreed value is the sample's level. Where they
// differ the loops still write a value and report it; the caller forms those
// samples again precisely (glide_blocks.cpp says why the margin suffices).
//
// The loops come in sets for the instruction sets of the processor; each set
// performs the same IEEE operations in the same order (the build never
// contracts a multiply and an add: -ffp-contract=off), so all write the same
// values.
#pragma once

#include <cstdint>

namespace quen {

// How close to a whole number a sample formed in double precision may come
// before it is formed again precisely.
inline constexpr double kNearWhole = 0x1p-26;

// The two shifted bases of one half: base - kNearWhole and base +
// kNearWhole, both exact for a base of a whole or half number below 2^16.
struct ShiftedBase {
    double below;
    double above;
};

inline ShiftedBase shifted_base(double base) { return {base - kNearWhole, base + kNearWhole}; }

// The truncations of a sample's two shifted forms, as the loops form them.
// They differ when the sample lies near a whole number. A sample is never
// negative (it lies between two levels), so a form just below 0, which
// truncates toward zero, gives 0 like the sample.
struct Truncations {
    int below;
    int above;
};

inline Truncations truncations(ShiftedBase base, double factor, double scale) {
    const double offset = factor * scale;
    return {int(base.below + offset), int(base.above + offset)};
}

// Chains of products that fill_chains forms side by side.
inline constexpr int kChains = 16;

struct GlideKernels {
    // Renders count positions of both halves: for i below count, with the
    // offset t = factor[i] x scale, writes the sample base + t of the half
    // that runs forward to forward[i] and the sample base - t of the half
    // that runs backward to backward_last[-i]. Returns nonzero when some
    // sample lies near a whole number (see truncations).
    int (*render_both_halves)(const double* factor, int count, double scale,
                              ShiftedBase forward_base, uint16_t* forward,
                              ShiftedBase backward_base, uint16_t* backward_last);
    // Renders count positions of one half, base + factor[i] x scale: to
    // out[i] when forward, else to out[-i]. Returns as render_both_halves.
    int (*render_one_half)(const double* factor, int count, double scale, ShiftedBase base,
                           bool forward, uint16_t* out);
    // Fills out[0 .. kChains x rows - 1] with kChains interleaved chains of
    // products: out[b] = start[b] for b below kChains, then
    // out[i + kChains] = out[i] x step.
    void (*fill_chains)(const double* start, double step, int rows, double* out);
};

// The set for this processor, chosen once.
const GlideKernels& glide_kernels();
// The set every processor runs.
const GlideKernels& portable_glide_kernels();
// The AVX2 set, or nullptr where this build or processor has none.
const GlideKernels* avx2_glide_kernels();

}  // namespace quen
