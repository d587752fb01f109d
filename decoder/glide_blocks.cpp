// The block renderer of glides (see glide_blocks.h).
#include "glide_blocks.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "glide.h"
#include "glide_kernel.h"
#include "sample_math.h"

namespace quen {
namespace {

// Why kNearWhole (glide_kernel.h, 2^-26) suffices. A sample s is the
// truncation of the precise value V' (extended operations), which is never
// negative and lies within 2^-47 of V = base +/- factor x half. The loops
// form u = (base + 1 - kNearWhole) + t and w = (base + 1 + kNearWhole) + t
// in double, t the double offset. If each lies within kNearWhole of
// V' + 1 - kNearWhole and V' + 1 + kNearWhole, then 0 < u < V' + 1 < w;
// where both truncate to the same k, k <= u < V' + 1 < w < k + 1, so
// s = k - 1. The errors, with u53 = 2^-53 and the half-distance below 2^15,
// are below E = 2^-30 in all (below), a sixteenth of kNearWhole.
//
// Both halves at once: the two samples of a position are b1 + t and
// b2 - t with the same t, and S = b1 + b2 is a whole number (2 x midpoint,
// or the sum of the levels), so both lie equally near a whole number. Where
// the forms of b1 + t agree on k, b1 + t lies between k - 1 and k, at least
// kNearWhole - E from both, so b2 - t lies between S - k and S - k + 1 as
// far from both, and so does its V' (within E of b2 - t): its sample is
// S - k, with no conversion of its own. Where they differ, both samples of
// the position are formed again.
//
// Table factors: t = factor x half rounded once, within 2^-38 of the exact
// product; the sum, below 2^17, is rounded once, 2^-37. In all below 2^-36.
//
// Computed factors, 1 - e: V = level -/+ e x half (the level on the side the
// half ends nearer), so the loops take t = e x half with the approximate e of
// ExponentialCache. Assume the platform's exponential is within one unit in
// the last place, a relative 2 u53 for results in [2^-5, 1]. Its argument,
// the quotient -j / tau rounded to double, is off by a relative u53 (and
// 2^-64), which moves the result by a relative u53 x j / tau, and j / tau
// stays below 3.03 at any position a glide reads. So, relative to the exact
// exp(-j / tau):
//   the platform's e(j)                    2 + 3.04 =   5.04 u53
//   a block's anchor, a platform e(a)                   5.04 u53
//   exp(-b / tau), b < 16: the power b of
//     exp(-1 / tau), 1 / tau < 0.056,
//     b - 1 roundings                 15 x 2.06 + 14 =  44.9 u53
//   31 steps at most of exp(-16 / tau)
//     (a block of 512 is 32 rows of 16),
//     16 / tau < 0.89                 31 x (2 + 0.89) =  89.6 u53
//   32 roundings of products                            32   u53
// The products of these small errors add below 2^-90. The approximation is
// then within 5.04 + 44.9 + 89.6 + 32 + 5.04 < 180 u53 of the platform's
// e(j) (ExponentialCache::kErrorUnits; e < 1; the portable tests check it on
// each platform); scaled by the half-distance and rounded, t is within
// 181 x 2^-38 of e(j) x half, and the sum, below 2^17, adds 2^-37. In all
// below 2^-30: a sixteenth of kNearWhole.
//
// A sample near a whole number at random comes once in about 2^25 samples.
static_assert(ExponentialCache::kErrorUnits * 0x1p-53 * 0x1p15 + 0x1p-38 + 0x1p-37 + 0x1p-47 <
                  kNearWhole / 16,
              "the error bound stays well inside the margin");

// What render_glide needs of one segment: each half is base +/- factor x
// half-distance.
struct HalfForm {
    RaisedBase base;
    double scale;     // the half-distance, negated when the half subtracts
    bool add_offset;  // in the precise form: midpoint plus offset
};

// The positions a stretch of samples begin .. end - 1 of a glide reads, in
// each half, and where their samples go.
struct Stretch {
    int first_half;  // n
    int begin;
    // Positions of each half in the stretch: first_low .. first_high of the
    // first half, second_low .. second_high of the second (empty when
    // low > high).
    int first_low, first_high, second_low, second_high;

    bool has_first() const { return first_low <= first_high; }
    bool has_second() const { return second_low <= second_high; }
    int lowest() const {
        return has_first() && has_second() ? std::min(first_low, second_low)
                                           : has_first() ? first_low : second_low;
    }
    int highest() const {
        return has_first() && has_second() ? std::max(first_high, second_high)
                                           : has_first() ? first_high : second_high;
    }
    // Sample n - j of the segment stands at first-half position j, sample
    // n - 1 + j at second-half position j.
    uint16_t* first_at(uint16_t* out, int j) const { return out + (first_half - j - begin); }
    uint16_t* second_at(uint16_t* out, int j) const { return out + (first_half - 1 + j - begin); }
};

Stretch stretch_positions(const GlideShape& shape, int begin, int end) {
    const int n = shape.first_half;
    return {n, begin, n - std::min(end, n) + 1, n - begin, std::max(begin, n) - n + 1, end - n};
}

// Renders the stretch: the positions both halves read at once, the rest of
// each half alone; then forms again precisely, with precise_sample(j,
// add_offset), the samples that lie near a whole number.
template <class PreciseSample>
void render_stretch(const GlideKernels& kernels, const double* factor, const HalfForm& first_half,
                    const HalfForm& second_half, const Stretch& s, uint16_t mask, uint16_t* out,
                    PreciseSample&& precise_sample) {
    int near_whole = 0;
    auto first_alone = [&](int low, int high) {
        if (low <= high)
            near_whole |= kernels.render_one_half(factor + low, high - low + 1, first_half.scale,
                                                  first_half.base, false, s.first_at(out, low), mask);
    };
    auto second_alone = [&](int low, int high) {
        if (low <= high)
            near_whole |= kernels.render_one_half(factor + low, high - low + 1, second_half.scale,
                                                  second_half.base, true, s.second_at(out, low), mask);
    };
    const int low = std::max(s.first_low, s.second_low);
    const int high = std::min(s.first_high, s.second_high);
    if (low <= high) {
        near_whole |= kernels.render_both_halves(factor + low, high - low + 1, second_half.scale,
                                                 second_half.base, s.second_at(out, low),
                                                 first_half.base.base, s.first_at(out, low), mask);
        first_alone(s.first_low, low - 1);
        first_alone(high + 1, s.first_high);
        second_alone(s.second_low, low - 1);
        second_alone(high + 1, s.second_high);
    } else {
        first_alone(s.first_low, s.first_high);
        second_alone(s.second_low, s.second_high);
    }
    if (near_whole == 0) return;
    auto near = [&](const HalfForm& half, int j) {
        const Truncations t = truncations(half.base, factor[j], half.scale);
        return t.below != t.above;
    };
    // A first-half sample rendered with the second half's position (low ..
    // high) was found from the second half's truncation: where that one is
    // near a whole number, it is formed again too.
    auto correct = [&](const HalfForm& half, int low_j, int high_j, auto at, bool with_second) {
        for (int j = low_j; j <= high_j; ++j) {
            const bool shared = with_second && j >= low && j <= high;
            if (near(half, j) || (shared && near(second_half, j)))
                *at(j) = uint16_t(precise_sample(j, half.add_offset) ^ mask);
        }
    };
    correct(first_half, s.first_low, s.first_high, [&](int j) { return s.first_at(out, j); }, true);
    correct(second_half, s.second_low, s.second_high, [&](int j) { return s.second_at(out, j); },
            false);
}

}  // namespace

ExponentialCache::ExponentialCache()
    : values_(new double[(kMaxGlidePosition / kBlockLength + 1) * kBlockLength]) {}

const double* ExponentialCache::get(int duration, double time_constant, int lowest, int highest) {
    if (duration != duration_ || filled_end_ == filled_first_) {
        duration_ = duration;
        time_constant_ = time_constant;
        // exp(-b / tau) as powers of exp(-1 / tau): two exponentials a
        // duration.
        const double ratio = std::exp(-1.0 / time_constant);
        chain_start_[0] = 1.0;
        for (int b = 1; b < kChains; ++b) chain_start_[b] = chain_start_[b - 1] * ratio;
        chain_step_ = std::exp(-double(kChains) / time_constant);
        filled_first_ = filled_end_ = lowest - lowest % kBlockLength;
    }
    // Extend the filled stretch so that it stays one contiguous range:
    // whole blocks downwards, the rows asked for upwards.
    while (lowest < filled_first_) {
        filled_first_ -= kBlockLength;
        fill_rows(filled_first_, filled_first_ + kBlockLength);
    }
    while (filled_end_ <= highest) {
        const int block_end = filled_end_ - filled_end_ % kBlockLength + kBlockLength;
        const int end = std::min(block_end, highest + kChains - highest % kChains);
        fill_rows(filled_end_, end);
        filled_end_ = end;
    }
    return values_.get();
}

// Positions from .. to - 1 of one block, from a row where a block begins or
// where the filling stopped before.
void ExponentialCache::fill_rows(int from, int to) {
    double* values = values_.get();
    double start[kChains];
    if (from % kBlockLength == 0) {
        const double anchor = from == 0 ? 1.0 : glide_exponential(from, time_constant_);
        for (int b = 0; b < kChains; ++b) start[b] = anchor * chain_start_[b];
    } else {
        // The row the chains would have formed next.
        for (int b = 0; b < kChains; ++b) start[b] = values[from - kChains + b] * chain_step_;
    }
    glide_kernels().fill_chains(start, chain_step_, (to - from) / kChains, values + from);
}

namespace {

void build_table_glides(TableGlides& glides) {
    const GlideTable& table = glide_table();
    double* next = glides.factor;
    for (int d = 2; d <= TableGlides::kLastDuration; ++d) {
        const int n = d / 2;
        const int row = glide_row(glide_time_constant(d));
        glides.form[d] = {n, &table.entry[row * GlideTable::kColumns], next};
        for (int k = n; k >= 1; --k) *next++ = -table.factor(row, k);
        for (int l = 1; l < table_glide_factors(d) - n + 1; ++l) *next++ = table.factor(row, l);
    }
}

}  // namespace

const TableGlides& table_glides() {
    static const TableGlides glides = [] {
        TableGlides built;
        build_table_glides(built);
        return built;
    }();
    return glides;
}

GlideRenderer::GlideRenderer() : table_glides_(quen::table_glides()), kernels_(&glide_kernels()) {}

void GlideRenderer::render_unkept(int previous_level, int new_level, int duration,
                                  uint32_t first, uint32_t count, uint64_t key, uint16_t* out) {
    if (count == 0) return;
    if (duration < 2) {
        out[0] = uint16_t(new_level ^ sample_mask_);
        return;
    }
    if (new_level == previous_level) {
        // Equal levels: every sample is the level, whatever the factor.
        std::fill(out, out + count, uint16_t(new_level ^ sample_mask_));
        return;
    }
    // A tone repeats its duration from one segment to the next, and its
    // short segments whole; other segments are rendered in place, as
    // keeping them would cost a copy. A table glide is kept only once it
    // came again within two segments: keeping every one of a repeated
    // duration cost a varied tone, whose levels never repeat, 4 to 7 %
    // more time, while a reader that renders a tone segment by segment
    // (it has no copies of its own) takes three times as long without.
    bool repeats;
    if (duration <= kLastTableDuration) {
        repeats = key == recent_keys_[0] || key == recent_keys_[1];
        recent_keys_[1] = recent_keys_[0];
        recent_keys_[0] = key;
    } else {
        repeats = duration == last_duration_;
        last_duration_ = duration;
    }
    const uint32_t total = segment_sample_count(previous_level, new_level, duration);
    if (!repeats || total > kKeptSamples) {
        render_glide(previous_level, new_level, duration, first, count, total, out);
        return;
    }
    KeptSegment& kept = kept_[next_kept_];
    next_kept_ ^= 1;
    render_glide(previous_level, new_level, duration, 0, total, total, kept.samples.get());
    kept.key = key;
    copy_samples(kept.samples.get() + first, count, out);
}

// A whole segment: the positions 1 .. n that both halves read at once (the
// first half backwards from sample n - 1, the second forwards from sample n)
// and the one or two more of an odd second half, in one call; then the
// samples near a whole number formed again precisely.
// Inline where render_glide calls it: levels stays in registers.
inline __attribute__((always_inline)) void GlideRenderer::render_whole_table_glide(
    int previous_level, int new_level, const TableGlides::Form& form, uint32_t total,
    uint16_t* out) {
    const TableLevels levels(previous_level, new_level);
    const int n = form.first_half;
    const double* const factor = form.row;
    uint16_t* const second = out + n - 1;  // second[j] is the second half's position j
    const int second_half = int(total) - n;
    // Both bases are the midpoint: their sum is a whole number.
    const int whole_sum = int(2 * levels.midpoint);
    const int near_whole =
        kernels_->render_halves(factor + 1, n, second_half, levels.scale, levels.base.below,
                                levels.base.above, second + 1, whole_sum, sample_mask_);
    if (near_whole != 0) correct_whole_table_glide(previous_level, new_level, form, total, out);
}

// A first-half sample was found from the second half's truncation: both
// samples of a position near a whole number are formed again. Apart from
// the rendering, which then needs no room for the precise operations.
void GlideRenderer::correct_whole_table_glide(int previous_level, int new_level,
                                              const TableGlides::Form& form, uint32_t total,
                                              uint16_t* out) const {
    const TableLevels levels(previous_level, new_level);
    const int n = form.first_half;
    const double* const factor = form.row;
    uint16_t* const second = out + n - 1;
    const int second_half = int(total) - n;
    for (int j = 1; j <= second_half; ++j) {
        const bool shared = j <= n;
        if (levels.near_whole(factor[j], levels.scale) ||
            (shared && levels.near_whole(factor[j], -levels.scale))) {
            second[j] = uint16_t(levels.precise_sample(factor[j], levels.rising) ^ sample_mask_);
            if (shared)
                out[n - j] = uint16_t(levels.precise_sample(factor[j], !levels.rising) ^ sample_mask_);
        }
    }
}

// Any stretch of a segment: its factors in sample order, one run.
inline __attribute__((always_inline)) void GlideRenderer::render_table_stretch(
    int previous_level, int new_level, const double* factor, uint32_t count, uint16_t* out) {
    const TableLevels levels(previous_level, new_level);
    if (kernels_->render_run(factor, int(count), levels.scale, levels.base, out, sample_mask_) != 0)
        correct_table_stretch(previous_level, new_level, factor, count, out);
}

void GlideRenderer::correct_table_stretch(int previous_level, int new_level,
                                          const double* factor, uint32_t count,
                                          uint16_t* out) const {
    const TableLevels levels(previous_level, new_level);
    for (uint32_t i = 0; i < count; ++i) {
        if (!levels.near_whole(factor[i], levels.scale)) continue;
        // The sample adds its offset where factor and scale agree in sign.
        const bool add_offset = (factor[i] > 0) == levels.rising;
        out[i] = uint16_t(levels.precise_sample(std::fabs(factor[i]), add_offset) ^ sample_mask_);
    }
}

bool GlideRenderer::render_new_table_glide(int previous_level, int new_level, int duration,
                                           uint64_t key, uint16_t* out) {
    if (key == recent_keys_[0] || key == recent_keys_[1]) return false;
    recent_keys_[1] = recent_keys_[0];
    recent_keys_[0] = key;
    const uint32_t total = segment_sample_count(previous_level, new_level, duration);
    formed_ += total;
    render_whole_table_glide(previous_level, new_level, table_glides_.form[duration], total, out);
    return true;
}

int GlideRenderer::TableLevels::precise_sample(double factor, bool add_offset) const {
    return precise::sample(precise::table_factor(factor), half, midpoint, add_offset);
}

// The queued glides in one call of the kernels, then the samples of those
// near a whole number formed again.
void GlideRenderer::render_queue() {
    uint64_t near = kernels_->render_table_glides(queue_, queued_, sample_mask_);
    while (near != 0) {
        const TableGlideJob& job = queue_[std::countr_zero(near)];
        near &= near - 1;
        correct_whole_table_glide(job.previous_level, job.new_level,
                                  table_glides_.form[job.duration],
                                  uint32_t(job.shared + job.forward_count), job.forward - job.shared);
    }
    queued_ = 0;
}

void GlideRenderer::render_glide(int previous_level, int new_level, int duration, uint32_t first,
                                 uint32_t count, uint32_t total, uint16_t* out) {
    formed_ += count;
    if (duration > kLastTableDuration) {
        render_computed_glide(previous_level, new_level, duration, first, count, out);
        return;
    }
    if (count == total)
        render_whole_table_glide(previous_level, new_level, table_glides_.form[duration], total,
                                 out);
    else
        render_table_stretch(previous_level, new_level,
                             table_glides_.form[duration].factor + first, count, out);
}

void GlideRenderer::render_computed_glide(int previous_level, int new_level, int duration,
                                          uint32_t first, uint32_t count, uint16_t* out) {
    if (duration != cached_duration_) {
        cached_duration_ = duration;
        cached_time_constant_ = glide_time_constant(duration);
    }
    const GlideShape shape = glide_shape(previous_level, new_level, duration, cached_time_constant_);
    const Stretch stretch = stretch_positions(shape, int(first), int(first + count));
    const bool first_adds = shape.first_half_adds();
    // midpoint +/- (1 - e) x half is the level the half ends nearer -/+ e x
    // half: the first half's is the previous level, the second's the new one.
    const double* exponentials = exponentials_.get(duration, shape.time_constant, stretch.lowest(),
                                                   stretch.highest());
    const HalfForm first_half{raised_base(previous_level), first_adds ? -shape.half : shape.half,
                              first_adds};
    const HalfForm second_half{raised_base(new_level), -first_half.scale, !first_adds};
    auto precise_sample = [&](int j, bool add_offset) {
        const double e = glide_exponential(j, shape.time_constant);
        return precise::sample(precise::computed_factor(e), shape.half, shape.midpoint, add_offset);
    };
    render_stretch(*kernels_, exponentials, first_half, second_half, stretch, sample_mask_, out,
                   precise_sample);
}

}  // namespace quen
