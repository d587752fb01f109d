// The block renderer of glides (see glide_blocks.h).
#include "glide_blocks.h"

#include <algorithm>
#include <cmath>

#include "glide.h"
#include "sample_math.h"

namespace quen {
namespace {

// How close to a whole number a sample formed in double precision may come
// before it is formed again precisely. The double sample differs from the
// precise one by less than 2^-33 (bounds below), well inside this margin, so
// outside it both truncate to the same level.
//
// Table factors: the offset and the sum are each rounded once to double,
// values below 2^16: an error below 2^-36 in all. The extended result lies
// within 2^-47 of the exact value.
//
// Computed factors: the exponential is approximated as a product of two
// exponentials of the platform (see ExponentialCache), within 4 units of
// 2^-53 of the platform's own value at the position (the bound the portable
// tests check on each platform; measured: 2); 1 - e and the scaling by the
// half-distance (below 2^15) bring that under 2^-34, and the roundings of
// the double sample add less than 2^-36.
constexpr double kNearWhole = 0x1p-30;

// One run of a glide half: count samples at the rising positions start,
// start + 1, ..., with the offset added to or taken from the midpoint.
// factor_at(j) gives the double factor of position j, precise_sample(j, add)
// the sample formed precisely. The first pass is plain double arithmetic that
// the compiler can vectorise; the rare samples near a whole number are formed
// again precisely.
template <class FactorAt, class PreciseSample>
void render_run(FactorAt&& factor_at, PreciseSample&& precise_sample, int start, int count,
                double midpoint, double half, bool add_offset, uint16_t* out) {
    // Multiplying by -1 is exact: factor x (-half) is -(factor x half).
    const double signed_half = add_offset ? half : -half;
    int near_whole = 0;
    for (int i = 0; i < count; ++i) {
        const double value = midpoint + factor_at(start + i) * signed_half;
        // Shifted by 1 so that both ends are positive, where conversion
        // truncates like floor. They differ when a whole number lies within
        // about kNearWhole of the value; otherwise below is the level plus 1.
        // No comparisons, so that the loop vectorises.
        const int below = int(value + (1.0 - kNearWhole));
        const int above = int(value + (1.0 + kNearWhole));
        near_whole |= above - below;
        out[i] = uint16_t(below - 1);
    }
    if (near_whole == 0) return;
    for (int i = 0; i < count; ++i) {
        const double value = midpoint + factor_at(start + i) * signed_half;
        if (int(value + (1.0 + kNearWhole)) != int(value + (1.0 - kNearWhole)))
            out[i] = uint16_t(precise_sample(start + i, add_offset));
    }
}

template <class FactorAt, class PreciseSample>
void render_halves(FactorAt&& factor_at, PreciseSample&& precise_sample, const GlideShape& shape,
                   int first, int end, uint16_t* out) {
    const int n = shape.first_half;
    // First half: sample i stands at position n - i. Rendered with rising
    // positions, then put in time order.
    if (first < n) {
        const int stop = std::min(end, n);
        render_run(factor_at, precise_sample, n - stop + 1, stop - first, shape.midpoint,
                   shape.half, shape.first_half_adds(), out);
        std::reverse(out, out + (stop - first));
        out += stop - first;
        first = stop;
    }
    // Second half: sample i stands at position i - n + 1.
    if (first < end)
        render_run(factor_at, precise_sample, first - n + 1, end - first, shape.midpoint,
                   shape.half, !shape.first_half_adds(), out);
}

// Block length of the product approximation for a glide whose positions run
// up to `highest`: a power of two near its square root, so that few
// exponentials serve all positions.
int block_length_for(int highest) {
    int length = 8;
    while (length * length < highest) length *= 2;
    return length;
}

}  // namespace

ExponentialCache::ExponentialCache()
    : values_(new double[kMaxGlidePosition + 1]), small_(new double[kMaxBlockLength]) {}

const double* ExponentialCache::get(int duration, double time_constant, int lowest, int highest) {
    if (duration != duration_ || highest_ < lowest_) {
        duration_ = duration;
        time_constant_ = time_constant;
        block_length_ = block_length_for(duration / 2 + 2);
        for (int b = 0; b < block_length_; ++b) small_[b] = std::exp(-double(b) / time_constant);
        fill(lowest, highest);
        lowest_ = lowest;
        highest_ = highest;
        return values_.get();
    }
    // Extend the cached stretch so that it stays one contiguous range.
    if (lowest < lowest_) {
        fill(lowest, lowest_ - 1);
        lowest_ = lowest;
    }
    if (highest > highest_) {
        fill(highest_ + 1, highest);
        highest_ = highest;
    }
    return values_.get();
}

// e(j) ~ exp(-(j - b) / tau) x exp(-b / tau) with b = j mod the block length.
// Each exponential and quotient is within about half a unit in the last place
// and so is the product; the platform's e(j), the exponential of the rounded
// quotient -j / tau, is as close to the exact value.
void ExponentialCache::fill(int from, int to) {
    const int length = block_length_;
    for (int block = from - from % length; block <= to; block += length) {
        const double head = std::exp(-double(block) / time_constant_);
        const int begin = std::max(block, from);
        const int end = std::min(block + length - 1, to);
        for (int j = begin; j <= end; ++j) values_[j] = head * small_[j - block];
    }
}

GlideRenderer::GlideRenderer() = default;

void GlideRenderer::render(int previous_level, int new_level, int duration, uint32_t first,
                           uint32_t count, uint16_t* out) {
    if (count == 0) return;
    if (duration < 2) {
        out[0] = uint16_t(new_level);
        return;
    }
    const uint32_t total = segment_sample_count(previous_level, new_level, duration);
    if (total > kKeptSamples || new_level == previous_level) {
        render_glide(previous_level, new_level, duration, first, count, out);
        return;
    }
    // The samples are a function of the three numbers alone: a segment seen
    // a moment ago is copied.
    for (KeptSegment& kept : kept_) {
        if (kept.previous_level == previous_level && kept.new_level == new_level &&
            kept.duration == duration) {
            std::copy(kept.samples.get() + first, kept.samples.get() + first + count, out);
            return;
        }
    }
    KeptSegment& kept = kept_[next_kept_];
    next_kept_ ^= 1;
    render_glide(previous_level, new_level, duration, 0, total, kept.samples.get());
    kept.previous_level = previous_level;
    kept.new_level = new_level;
    kept.duration = duration;
    std::copy(kept.samples.get() + first, kept.samples.get() + first + count, out);
}

void GlideRenderer::render_glide(int previous_level, int new_level, int duration, uint32_t first,
                                 uint32_t count, uint16_t* out) {
    if (duration != cached_duration_) {
        cached_duration_ = duration;
        cached_time_constant_ = glide_time_constant(duration);
    }
    const GlideShape shape = glide_shape(previous_level, new_level, duration, cached_time_constant_);
    if (shape.half == 0) {
        // Equal levels: every sample is the level, whatever the factor.
        std::fill(out, out + count, uint16_t(new_level));
        return;
    }
    const int begin = int(first);
    const int end = int(first + count);
    if (!shape.computed()) {
        const double* factors = &glide_table().entry[shape.row * GlideTable::kColumns];
        auto factor_at = [factors](int j) { return factors[j]; };
        auto precise_sample = [&](int j, bool add_offset) {
            return precise::sample(precise::table_factor(factors[j]), shape.half, shape.midpoint,
                                   add_offset);
        };
        render_halves(factor_at, precise_sample, shape, begin, end, out);
        return;
    }
    // Positions this stretch reads: the first half's part runs from
    // n - begin down, the second half's part up to end - n.
    const int n = shape.first_half;
    int lowest = kMaxGlidePosition;
    int highest = 1;
    if (begin < n) {
        lowest = n - std::min(end, n) + 1;
        highest = n - begin;
    }
    if (end > n) {
        lowest = std::min(lowest, std::max(begin, n) - n + 1);
        highest = std::max(highest, end - n);
    }
    const double* exponentials = exponentials_.get(duration, shape.time_constant, lowest, highest);
    auto factor_at = [exponentials](int j) { return 1.0 - exponentials[j]; };
    auto precise_sample = [&](int j, bool add_offset) {
        const double e = glide_exponential(j, shape.time_constant);
        return precise::sample(precise::computed_factor(e), shape.half, shape.midpoint, add_offset);
    };
    render_halves(factor_at, precise_sample, shape, begin, end, out);
}

}  // namespace quen
