#include "glide_shapes.h"

#include <cmath>

#include "glide.h"
#include "glide_table.h"

namespace quen::encoding {

GlideShapes::GlideShapes()
    : kept_(kKeptCount + 1),
      sums_(kLongestModelled + 1),
      summed_(kLongestModelled + 1, false),
      scratch_(new double[kLongestModelled]) {}

void GlideShapes::fill(int count, double* out) const {
    if (count < 2) {
        out[0] = 1.0;
        return;
    }
    const GlideShape glide = glide_shape(0, 1, count);
    const GlideTable& table = glide_table();
    auto factor = [&](int position) {
        return glide.computed() ? 1.0 - glide_exponential(position, glide.time_constant)
                                : table.factor(glide.row, position);
    };
    int k = 0;
    for (int position = glide.first_half; position >= 1; --position)
        out[k++] = 0.5 * (1.0 - factor(position));
    for (int position = 1; position <= glide.second_half; ++position)
        out[k++] = 0.5 * (1.0 + factor(position));
}

const double* GlideShapes::shape(int count) {
    if (count <= kKeptCount) {
        if (!kept_[count]) {
            kept_[count].reset(new double[count]);
            fill(count, kept_[count].get());
        }
        return kept_[count].get();
    }
    fill(count, scratch_.get());
    return scratch_.get();
}

const GlideShapes::Sums& GlideShapes::shape_sums(int count) {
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
    const int position = first_half ? glide.first_half - index : index - glide.first_half + 1;
    const bool add_offset = first_half ? glide.first_half_adds() : !glide.first_half_adds();
    const precise::Factor factor =
        glide.computed()
            ? precise::computed_factor(glide_exponential(position, glide.time_constant))
            : precise::table_factor(glide_table().factor(glide.row, position));
    return precise::sample(factor, glide.half, glide.midpoint, add_offset);
}

}  // namespace quen::encoding
