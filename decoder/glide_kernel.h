// The inner loops of the block renderer: glide samples formed in double
// precision from an array of factors, both halves of a glide at once.
//
// Every sample of a glide is a base (a level or the midpoint) plus a factor
// times a signed scale (the half-distance or its negative). The loops form
// each sample twice, with the base raised by 1 - kNearWhole and by
// 1 + kNearWhole, and truncate both: where the two agree, no whole number
// lies within kNearWhole of the sample plus 1, and the agreed value less 1 is
// the sample's level. Where they differ the loops still write a value and
// report it; the caller forms those samples again precisely
// (glide_blocks.cpp says why the margin suffices).
#pragma once

#include <cstdint>

namespace quen {

// How close to a whole number a sample formed in double precision may come
// before it is formed again precisely.
inline constexpr double kNearWhole = 0x1p-26;

// The two raised bases of one half: base + 1 - kNearWhole and
// base + 1 + kNearWhole, both exact for a base of a whole or half number
// below 2^16.
struct RaisedBase {
    double below;
    double above;
};

inline RaisedBase raised_base(double base) {
    return {base + (1.0 - kNearWhole), base + (1.0 + kNearWhole)};
}

// The truncations of a sample's two raised forms, as the loops form them.
// Differ when the sample lies near a whole number.
struct Truncations {
    int below;
    int above;
};

inline Truncations truncations(RaisedBase base, double factor, double scale) {
    const double offset = factor * scale;
    return {int(base.below + offset), int(base.above + offset)};
}

// Renders count positions of both halves: for i below count, with the
// offset t = factor[i] x scale, writes the sample base + t of the half
// that runs forward to forward[i] and the sample base - t of the half that
// runs backward to backward_last[-i]. Returns nonzero when some sample lies
// near a whole number (see truncations).
int render_both_halves(const double* factor, int count, double scale, RaisedBase forward_base,
                       uint16_t* forward, RaisedBase backward_base, uint16_t* backward_last);

// Renders count positions of one half, base + factor[i] x scale: to out[i]
// when forward, else to out[-i]. Returns nonzero as render_both_halves.
int render_one_half(const double* factor, int count, double scale, RaisedBase base, bool forward,
                    uint16_t* out);

// Fills out[0 .. 8 x rows - 1] with eight interleaved chains of products:
// out[b] = start[b] for b below 8, then out[i + 8] = out[i] x step.
void fill_chains(const double* start, double step, int rows, double* out);

}  // namespace quen
