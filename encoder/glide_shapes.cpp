/*
 * Forms the normalised curve of a glide, climbing from near 0 towards 1, for the search to fit
 * levels with, and computes single decoded samples for the exact chain. Shapes of up to kKeptCount
 * samples are cached, while longer ones share one scratch buffer that the next long request
 * overwrites. Their sums are cached for every length.
 */
#include "glide_shapes.h"

#include <algorithm>
#include <cmath>

#include "glide.h"
#include "glide_table.h"

namespace quen::encoding {

GlideShapes::GlideShapes()
    : kept_(kKeptCount + 1),
      sums_(kLongestModelled + 1),
      summed_(kLongestModelled + 1, false),
      scratch_(new double[2 * kLongestModelled + 4]) {}

void GlideShapes::fill(int count, double* out) const {
    if (count < 2) {
        out[0] = 1.0;
        return;
    }
    const GlideShape glide = glide_shape(0, 1, count);
    const GlideTable& table = glide_table();
    // Computed factors 1 - e^(-j / tau): the exponentials as a running
    // product, far closer than the model needs to be.
    const int positions = std::max(glide.first_half, glide.second_half);
    // Entries start at factors[1], so writing out[0 .. count - 1] below never overwrites a factor
    // still to be read.
    double* factors = out + count;  // room past the shape, see shape()
    if (glide.computed()) {
        const double step = glide_exponential(1, glide.time_constant);
        double e = 1.0;
        for (int j = 1; j <= positions; ++j) factors[j] = 1.0 - (e *= step);
    } else {
        for (int j = 1; j <= positions; ++j) factors[j] = table.factor(glide.row, j);
    }
    // Positions count outwards from the midpoint, so the first half runs backwards: a factor of
    // 0.5 gives 0.25 before the midpoint and 0.75 after it.
    int k = 0;
    for (int position = glide.first_half; position >= 1; --position)
        out[k++] = 0.5 * (1.0 - factors[position]);
    for (int position = 1; position <= glide.second_half; ++position)
        out[k++] = 0.5 * (1.0 + factors[position]);
}

const double* GlideShapes::shape(int count) {
    if (count <= kKeptCount) {
        if (!kept_[count]) {
            // The factors are formed past the shape's end: room for them.
            kept_[count].reset(new double[2 * count + 4]);
            fill(count, kept_[count].get());
        }
        return kept_[count].get();
    }
    fill(count, scratch_.get());
    return scratch_.get();
}

const GlideShapes::Sums& GlideShapes::shape_sums(int count) {
    // A first request above kKeptCount refills the scratch buffer, so callers take the sums before
    // they fetch a long shape.
    if (!summed_[count]) {
        const double* g = shape(count);
        Sums sums;
        for (int k = 0; k < count; ++k) {
            sums.sum += g[k];
            sums.squares += g[k] * g[k];
        }
        sums_[count] = sums;
        summed_[count] = true;
    }
    return sums_[count];
}

int exact_glide_sample(int previous_level, int new_level, int duration, int index) {
    if (duration < 2) return new_level;
    const GlideShape glide = glide_shape(previous_level, new_level, duration);
    const bool first_half = index < glide.first_half;
    // Both samples beside the midpoint get position 1: with first_half 4, index 3 and index 4 do,
    // and index 0 gets 4.
    const int position = first_half ? glide.first_half - index : index - glide.first_half + 1;
    const bool add_offset = first_half ? glide.first_half_adds() : !glide.first_half_adds();
    const precise::Factor factor =
        glide.computed()
            ? precise::computed_factor(glide_exponential(position, glide.time_constant))
            : precise::table_factor(glide_table().factor(glide.row, position));
    return precise::sample(factor, glide.half, glide.midpoint, add_offset);
}

}  // namespace quen::encoding
