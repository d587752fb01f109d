// The inner loops of the block renderer: glide samples formed in double
// precision from an array of factors, both halves of a glide at once, and
// the products that approximate a duration's exponentials.
//
// Every sample of a glide is a base (a level or the midpoint) plus a factor
// times a signed scale (the half-distance or its negative). The loops form
// each sample twice, with the base raised by 1 - kNearWhole and by
// 1 + kNearWhole, and truncate both (conversion truncates toward zero, like
// floor for these positive values): where the two agree, no whole number
// lies within kNearWhole of the sample plus 1, and the agreed value less 1
// is the sample's level. Where they differ the loops still write a value and
// report it; the caller forms those samples again precisely
// (glide_blocks.cpp says why the margin suffices).
//
// Each sample is written XORed with a mask, so that a sink that wants its
// samples in another form (the wave writer: each byte's top bit flipped)
// gets them so at no cost; a mask of 0 writes the levels themselves.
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

// The two raised bases of one half, base + 1 - kNearWhole and
// base + 1 + kNearWhole, both exact for a base of a whole or half number
// below 2^16; and the base itself.
struct RaisedBase {
    double below;
    double above;
    double base;
};

inline RaisedBase raised_base(double base) {
    return {base + (1.0 - kNearWhole), base + (1.0 + kNearWhole), base};
}

// The truncations of a sample's two raised forms, as the loops form them.
// They differ when the sample lies near a whole number; otherwise below less
// 1 is the sample.
struct Truncations {
    int below;
    int above;
};

inline Truncations truncations(RaisedBase base, double factor, double scale) {
    const double offset = factor * scale;
    return {int(base.below + offset), int(base.above + offset)};
}

// Chains of products that fill_chains forms side by side.
inline constexpr int kChains = 16;

// One whole glide of the table for render_table_glides: the arguments of its
// render_halves call, and its levels and duration, which the kernels do not
// read, for the caller's corrections.
struct TableGlideJob {
    const double* factor;
    uint16_t* forward;
    double scale;
    double below;
    double above;
    int shared;
    int forward_count;
    int whole_sum;
    int previous_level;
    int new_level;
    int duration;
};

// Most jobs render_table_glides takes at once: one bit of its result each.
inline constexpr int kMostTableGlideJobs = 64;

struct GlideKernels {
    // Renders count positions of both halves: for i below count, with the
    // offset t = factor[i] x scale, writes the sample base + t of the half
    // that runs forward to forward[i] and the sample backward_base - t of
    // the half that runs backward to backward_last[-i]. The two bases add up
    // to a whole number S, so that the two samples of a position lie equally
    // near a whole number: the forward one's raised forms decide for both.
    // Where they agree on k, base + t lies between k - 1 and k, away from
    // both, so the backward sample is S - k, found without another
    // conversion; where they differ, the caller forms both samples of the
    // position again. Returns nonzero when some position lies near a whole
    // number (see truncations).
    int (*render_both_halves)(const double* factor, int count, double scale,
                              RaisedBase forward_base, uint16_t* forward, double backward_base,
                              uint16_t* backward_last, uint16_t mask);
    // A whole glide of the table: as render_both_halves, the forward half
    // for forward_count positions and the backward one for the first
    // `shared` of them (shared <= forward_count), a glide whose second half
    // is one or two longer, the backward half ending just before the
    // forward one (at forward[-1]). The raised forms of the forward base
    // (below, above) and the whole sum of the bases come as plain numbers,
    // so that a call passes everything in registers: this is every table
    // glide's call.
    int (*render_halves)(const double* factor, int shared, int forward_count, double scale,
                         double below, double above, uint16_t* forward, int whole_sum,
                         uint16_t mask);
    // Renders count positions of one half, base + factor[i] x scale: to
    // out[i] when forward, else to out[-i]. Returns as render_both_halves.
    int (*render_one_half)(const double* factor, int count, double scale, RaisedBase base,
                           bool forward, uint16_t* out, uint16_t mask);
    // Renders count samples in order, base + factor[i] x scale to out[i]:
    // the factors laid out as the samples stand, signed as each sample adds
    // or subtracts. Returns as render_both_halves.
    int (*render_run)(const double* factor, int count, double scale, RaisedBase base,
                      uint16_t* out, uint16_t mask);
    // Fills out[0 .. kChains x rows - 1] with kChains interleaved chains of
    // products: out[b] = start[b] for b below kChains, then
    // out[i + kChains] = out[i] x step.
    void (*fill_chains)(const double* start, double step, int rows, double* out);
    // Renders count whole glides (count <= kMostTableGlideJobs), each as its
    // render_halves call would: one call for many short segments. Returns a
    // bit for each job (job i, bit i), set where some position lies near a
    // whole number.
    uint64_t (*render_table_glides)(const TableGlideJob* jobs, int count, uint16_t mask);
};

// The set for this processor, chosen once.
const GlideKernels& glide_kernels();
// The set every processor runs.
const GlideKernels& portable_glide_kernels();
// The AVX2 set, or nullptr where this build or processor has none.
const GlideKernels* avx2_glide_kernels();
// The AVX-512 set (foundation, byte and word, vector length and
// doubleword and quadword), or nullptr where this build or processor has none.
const GlideKernels* avx512_glide_kernels();

}  // namespace quen
