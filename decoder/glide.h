// Segment glide synthesis: one segment (previous level, new level, duration)
// becomes its samples, handed one by one in time order to emit(int sample).
//
// A segment of duration 2 or more is an S-shaped glide of two halves meeting
// at the midpoint of the two levels; each sample is the midpoint plus or
// minus the half-distance times a factor that grows with the position j
// counted outwards from the midpoint. Durations 0 and 1 give the new level.
//
// render_segment forms every sample with the precise operations of
// sample_math.h, one at a time. The decoder renders through the block
// renderer of glide_blocks.h instead, which gives the same samples faster.
#pragma once

#include <cmath>
#include <cstdint>

#include "glide_table.h"
#include "sample_count.h"
#include "sample_math.h"

namespace quen {

// Time constant: duration x 0.17 (product rounded to double), 1.0 below 2.0.
inline double glide_time_constant(int duration) {
    const double tau = precise::time_constant_product(duration);
    return tau < 2.0 ? 1.0 : tau;
}

inline int glide_row(double time_constant) { return int(std::ceil(time_constant)); }

// What a glide of duration 2 or more fixes once for all its samples.
struct GlideShape {
    double time_constant;
    int row;
    bool rising;
    double half;      // half-distance, never negative
    double midpoint;  // exact: A - H equals P + H (rising), A + H equals P - H
    int first_half;   // samples of the first half: positions first_half down to 1
    int second_half;  // samples of the second half: positions 1 up to second_half

    bool computed() const { return row > GlideTable::kLastRow; }
    // The first half adds the offset to the midpoint when falling, the
    // second half when rising.
    bool first_half_adds() const { return !rising; }
};

// The shape of a glide whose time constant, glide_time_constant(duration),
// is already known.
inline GlideShape glide_shape(int previous_level, int new_level, int duration,
                              double time_constant) {
    GlideShape shape;
    shape.time_constant = time_constant;
    shape.row = glide_row(shape.time_constant);
    shape.rising = new_level >= previous_level;
    shape.half = shape.rising ? 0.5 * (new_level - previous_level)
                              : 0.5 * (previous_level - new_level);
    shape.midpoint = shape.rising ? new_level - shape.half : new_level + shape.half;
    shape.first_half = duration / 2;
    // The second half takes the samples the first leaves: one more for an
    // odd rising glide, two more for an odd falling one.
    shape.second_half =
        int(segment_sample_count(previous_level, new_level, duration)) - shape.first_half;
    return shape;
}

inline GlideShape glide_shape(int previous_level, int new_level, int duration) {
    return glide_shape(previous_level, new_level, duration, glide_time_constant(duration));
}

// The exponential e of a computed factor 1 - e at a position.
inline double glide_exponential(int position, double time_constant) {
    return std::exp(precise::negated_quotient(position, time_constant));
}

template <class Emit>
void render_segment(int previous_level, int new_level, int duration, Emit&& emit) {
    const GlideTable& table = glide_table();
    if (duration < 2) {
        emit(new_level);
        return;
    }
    const GlideShape shape = glide_shape(previous_level, new_level, duration);
    auto sample = [&](int position, bool add_offset) {
        const precise::Factor factor =
            shape.computed()
                ? precise::computed_factor(glide_exponential(position, shape.time_constant))
                : precise::table_factor(table.factor(shape.row, position));
        return precise::sample(factor, shape.half, shape.midpoint, add_offset);
    };
    for (int k = shape.first_half; k >= 1; --k) emit(sample(k, shape.first_half_adds()));
    for (int l = 1; l <= shape.second_half; ++l) emit(sample(l, !shape.first_half_adds()));
}

}  // namespace quen
