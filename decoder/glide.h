// Segment glide synthesis: one segment (previous level, new level, duration)
// becomes its samples, handed one by one in time order to emit(int sample).
//
// A segment of duration 2 or more is an S-shaped glide of two halves meeting
// at the midpoint of the two levels; each sample is the midpoint plus or
// minus the half-distance times a factor that grows with the position j
// counted outwards from the midpoint. Durations 0 and 1 give the new level.
#pragma once

#include <cmath>
#include <cstdint>

#include "glide_table.h"
#include "sample_math.h"

namespace quen {

// Samples a segment yields: 1 for durations 0 and 1, duration + 1 for a
// falling glide of odd duration, otherwise the duration.
constexpr uint32_t segment_sample_count(int previous_level, int new_level, int duration) {
    if (duration < 2) return 1;
    const bool falling_odd = new_level < previous_level && duration % 2 == 1;
    return uint32_t(duration) + (falling_odd ? 1 : 0);
}

// Time constant: duration x 0.17 (product rounded to double), 1.0 below 2.0.
inline double glide_time_constant(int duration) {
    const double tau = double(Extended(duration) * Extended(0.17));
    return tau < 2.0 ? 1.0 : tau;
}

inline int glide_row(double time_constant) { return int(std::ceil(time_constant)); }

template <class Emit>
void render_segment(const GlideTable& table, int previous_level, int new_level, int duration,
                    Emit&& emit) {
    if (duration < 2) {
        emit(new_level);
        return;
    }
    const double tau = glide_time_constant(duration);
    const int row = glide_row(tau);
    const bool rising = new_level >= previous_level;
    const double half = rising ? 0.5 * (new_level - previous_level)
                               : 0.5 * (previous_level - new_level);
    // The midpoint is exact: A - H equals P + H (rising), A + H equals P - H.
    const double midpoint = rising ? new_level - half : new_level + half;
    const int first_half = duration / 2;
    const int second_half = rising ? duration - first_half
                                   : first_half + (duration % 2 == 1 ? 2 : 0);

    auto offset = [&](int position) {
        return row <= GlideTable::kLastRow ? glide_offset(table.factor(row, position), half)
                                           : computed_offset(position, tau, half);
    };
    // The first half approaches the midpoint from the previous level's side,
    // the second half leaves it towards the new level.
    const Extended toward = rising ? -1 : 1;
    for (int k = first_half; k >= 1; --k)
        emit(truncate_toward_zero(Extended(midpoint) + toward * offset(k)));
    for (int l = 1; l <= second_half; ++l)
        emit(truncate_toward_zero(Extended(midpoint) - toward * offset(l)));
}

}  // namespace quen
