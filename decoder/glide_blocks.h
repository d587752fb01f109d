// Block renderer of glides: the samples of a segment, or of any stretch of
// them, written into an array at once. The same values as render_segment
// (glide.h), obtained faster:
//   - each sample is first formed in double precision, whose error is far
//     below kNearWhole; only a sample lying that close to a whole number, where
//     the truncation could go either way, is formed again with the precise
//     extended operations;
//   - both halves read the same positions: each factor is scaled once and
//     gives a sample of either half (glide_kernel.h), a whole segment in one
//     call of the kernels;
//   - what a table glide takes from its duration alone is formed once per
//     process (TableGlides), so that a segment's set-up is its levels alone;
//   - a computed glide forms its exponentials once per position for both
//     halves, from a few exponentials of the platform (ExponentialCache),
//     and keeps them for a following segment of the same duration.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "glide_kernel.h"
#include "glide_table.h"
#include "sample_count.h"

namespace quen {

// Highest position a glide half reaches: the second half of a falling glide
// of odd duration 65277 runs to 65277 / 2 + 2.
inline constexpr int kMaxGlidePosition = 65278 / 2 + 2;

// The longest duration whose glide reads the glide table: 0.17 x 106 rounds
// up past its last row.
inline constexpr int kLastTableDuration = 105;

// Factors TableGlides keeps for a duration: positions n .. 1, then 1 .. n, or
// 1 .. n + 2 when the duration is odd.
constexpr int table_glide_factors(int duration) { return duration / 2 * 2 + (duration % 2) * 2; }

constexpr int all_table_glide_factors() {
    int sum = 0;
    for (int d = 2; d <= kLastTableDuration; ++d) sum += table_glide_factors(d);
    return sum;
}

// What a glide of a table row takes from its duration alone, formed once per
// process for every such duration, as durations repeat far more often than
// whole segments: the length of its first half, its row, and its factors in
// the order of its samples, so that any stretch of a segment is one run of
// them, each negated where a rising glide subtracts it from the midpoint (the
// first half). A falling glide reads the same factors with the half-distance
// negated, and the one more sample of an odd falling glide is stored too.
struct TableGlides {
    static constexpr int kLastDuration = kLastTableDuration;

    struct Form {
        int first_half = 0;      // n
        const double* row{};     // the glide table's row, indexed by position
        const double* factor{};  // in sample order, signed for a rising glide
    };
    Form form[kLastDuration + 1];
    double factor[all_table_glide_factors()];
};

// The process's one set, built on first use from glide_table().
const TableGlides& table_glides();

// Close approximations of the exponentials e(j) = exp(-j / tau) of the
// computed factors 1 - e(j) of one duration, cheap to form: the positions
// are cut into blocks of kBlockLength, each anchored on the platform's own
// e(j) at its first position a; kChains interleaved products run from there,
// e(a + b) = e(a) x exp(-1 / tau)^b for b below kChains, then each value
// kChains positions on is the one before times exp(-kChains / tau). So a
// duration takes two exponentials, and one more a block. They decide
// every sample that is not close to a whole number; the others are formed
// again with the platform's own e(j) (glide_blocks.cpp gives the bound).
class ExponentialCache {
public:
    ExponentialCache();
    // Returns an array indexed by position holding e(j) at least for
    // lowest <= j <= highest (1 <= lowest, highest <= kMaxGlidePosition).
    const double* get(int duration, double time_constant, int lowest, int highest);

    static constexpr int kChains = quen::kChains;  // as fill_chains forms them
    static constexpr int kBlockLength = 512;
    // The approximations stay within this many units of 2^-53 of the
    // platform's e(j), as long as the platform's exponential is within one
    // unit in the last place of the exact value (glide_blocks.cpp).
    static constexpr double kErrorUnits = 180;

private:
    void fill_rows(int from, int to);

    std::unique_ptr<double[]> values_;  // indexed by position, up to whole blocks
    double chain_start_[kChains] = {};  // exp(-b / tau) for b below kChains
    double chain_step_ = 0;             // exp(-kChains / tau)
    int duration_ = -1;
    double time_constant_ = 0;
    int filled_first_ = 0;  // positions filled: filled_first_ .. filled_end_ - 1
    int filled_end_ = 0;
};

// Renders stretches of segments. One per thread: it keeps what the last
// segments computed for their duration, and the samples of the last two
// segments that repeat, which a tone repeats over and over.
class GlideRenderer {
public:
    // Allocates all it needs, so that a thread rendering with it allocates
    // nothing. Reads the factors from the shared glide_table().
    GlideRenderer();

    // Writes the samples first .. first + count - 1 of the segment (counted
    // from 0 in time order) into out, each XORed with the sample mask.
    // first + count may not exceed the segment's sample count
    // (segment_sample_count).
    void render(int previous_level, int new_level, int duration, uint32_t first, uint32_t count,
                uint16_t* out) {
        render_or_queue<false>(previous_level, new_level, duration, first, count, out);
    }

    // As render(), except that a whole table glide not seen a moment ago,
    // most segments of music, may wait with others for one call of the
    // kernels: its samples are written by the next flush() at the latest,
    // which must come before anything reads them.
    void render_queued(int previous_level, int new_level, int duration, uint32_t first,
                       uint32_t count, uint16_t* out) {
        render_or_queue<true>(previous_level, new_level, duration, first, count, out);
    }

    // Writes the samples of the glides render_queued() left waiting.
    void flush() {
        if (queued_ != 0) render_queue();
    }

    // What every sample written from now on is XORed with (0 at first):
    // the sink's sample mask, which the renderer applies as it stores.
    void set_sample_mask(uint16_t mask) {
        flush();
        sample_mask_ = mask;
    }

    // Renders with another set of kernels than this processor's best (each
    // set writes the same samples; the tests run every one).
    void use_kernels(const GlideKernels& kernels) { kernels_ = &kernels; }

    // Samples formed from factors so far, the renderer's costly work;
    // copies of kept samples and fills of one level are not counted.
    uint64_t samples_formed() const { return formed_; }

    // Longest segment whose samples are kept for reuse.
    static constexpr uint32_t kKeptSamples = 4096;

private:
    // Levels, durations and the mask take 16 bits each: kept samples are
    // reused only under the mask they were written with.
    uint64_t segment_key(int previous_level, int new_level, int duration) const {
        return uint64_t(uint32_t(previous_level)) | uint64_t(uint32_t(new_level)) << 16 |
               uint64_t(uint32_t(duration)) << 32 | uint64_t(sample_mask_) << 48;
    }
    static constexpr uint64_t kNoSegment = ~uint64_t(0);  // the key of no segment

    // A short copy without a library call: 16 bytes at a time, the last
    // block overlapping the one before (writing the same values again).
    static void copy_samples(const uint16_t* from, uint32_t count, uint16_t* to) {
        if (count >= 8) {
            for (uint32_t i = 0; i + 8 < count; i += 8) std::memcpy(to + i, from + i, 16);
            std::memcpy(to + count - 8, from + count - 8, 16);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    }

    // What render() and render_queued() share. The samples are a function of
    // the three numbers alone: a segment seen a moment ago is copied (inline,
    // as a tone is mostly that). A whole table glide is rendered at once, or
    // queued; anything else goes through render_unkept.
    template <bool kQueue>
    void render_or_queue(int previous_level, int new_level, int duration, uint32_t first,
                         uint32_t count, uint16_t* out) {
        const uint64_t key = segment_key(previous_level, new_level, duration);
        for (const KeptSegment& kept : kept_) {
            if (kept.key == key) {
                copy_samples(kept.samples.get() + first, count, out);
                return;
            }
        }
        if (uint32_t(duration - 2) <= uint32_t(kLastTableDuration - 2) &&
            new_level != previous_level && first == 0 &&
            count == segment_sample_count(previous_level, new_level, duration)) {
            const bool done =
                kQueue ? queue_table_glide(previous_level, new_level, duration, key, out)
                       : render_new_table_glide(previous_level, new_level, duration, key, out);
            if (done) return;
        }
        render_unkept(previous_level, new_level, duration, first, count, key, out);
    }

    // What a table glide's samples take from its levels: each is
    // midpoint + factor x scale, the factor signed as TableGlides lays it out.
    struct TableLevels {
        TableLevels(int previous_level, int new_level)
            : rising(new_level >= previous_level),
              half(rising ? 0.5 * (new_level - previous_level) : 0.5 * (previous_level - new_level)),
              midpoint(rising ? new_level - half : new_level + half),
              scale(rising ? half : -half),
              base(raised_base(midpoint)) {}

        bool near_whole(double factor, double signed_scale) const {
            const Truncations t = truncations(base, factor, signed_scale);
            return t.below != t.above;
        }
        int precise_sample(double factor, bool add_offset) const;

        bool rising;
        double half;
        double midpoint;
        double scale;  // the second half adds its offset when rising
        RaisedBase base;
    };

    // A whole table glide rendered in place unless it is one of the last
    // two (then it is to be kept, and false returns with nothing done).
    __attribute__((noinline)) bool render_new_table_glide(int previous_level, int new_level,
                                                          int duration, uint64_t key,
                                                          uint16_t* out);
    // The same glide queued for render_queue(), which runs once the queue
    // is full.
    // Inline where render_queued calls it: a call per segment cost a
    // varied tone a seventh more time.
    bool queue_table_glide(int previous_level, int new_level, int duration, uint64_t key,
                           uint16_t* out) {
        if (key == recent_keys_[0] || key == recent_keys_[1]) return false;
        recent_keys_[1] = recent_keys_[0];
        recent_keys_[0] = key;
        const uint32_t total = segment_sample_count(previous_level, new_level, duration);
        formed_ += total;
        const TableLevels levels(previous_level, new_level);
        const TableGlides::Form& form = table_glides_.form[duration];
        const int n = form.first_half;
        // As render_whole_table_glide forms its call; twice the midpoint is
        // the sum of the levels.
        queue_[queued_] = {form.row + 1,
                           out + n,
                           levels.scale,
                           levels.base.below,
                           levels.base.above,
                           n,
                           int(total) - n,
                           previous_level + new_level,
                           previous_level,
                           new_level,
                           duration};
        if (++queued_ == kQueuedGlides) render_queue();
        return true;
    }
    __attribute__((noinline)) void render_queue();

    void render_unkept(int previous_level, int new_level, int duration, uint32_t first,
                       uint32_t count, uint64_t key, uint16_t* out);
    // A glide between two different levels; total is the segment's sample count.
    void render_glide(int previous_level, int new_level, int duration, uint32_t first,
                      uint32_t count, uint32_t total, uint16_t* out);
    // A table glide's samples, whole or a stretch of them: each forms the
    // levels' values itself (TableLevels), which stay in registers.
    void render_whole_table_glide(int previous_level, int new_level,
                                  const TableGlides::Form& form, uint32_t total, uint16_t* out);
    void render_table_stretch(int previous_level, int new_level, const double* factor,
                              uint32_t count, uint16_t* out);
    // The samples of a table glide, or of a stretch of one, that lie near a
    // whole number, formed again precisely. Rarely called: kept out of the
    // rendering's way.
    __attribute__((noinline, cold)) void correct_whole_table_glide(int previous_level,
                                                                   int new_level,
                                                                   const TableGlides::Form& form,
                                                                   uint32_t total,
                                                                   uint16_t* out) const;
    __attribute__((noinline, cold)) void correct_table_stretch(int previous_level, int new_level,
                                                               const double* factor,
                                                               uint32_t count,
                                                               uint16_t* out) const;
    // Not inline: it keeps the table glides' path short.
    __attribute__((noinline)) void render_computed_glide(int previous_level, int new_level,
                                                         int duration, uint32_t first,
                                                         uint32_t count, uint16_t* out);

    struct KeptSegment {
        uint64_t key = kNoSegment;
        std::unique_ptr<uint16_t[]> samples{new uint16_t[kKeptSamples]};  // all of them
    };

    KeptSegment kept_[2];
    int next_kept_ = 0;
    const TableGlides& table_glides_;
    const GlideKernels* kernels_;
    uint16_t sample_mask_ = 0;
    uint64_t formed_ = 0;
    int last_duration_ = -1;  // of the segment rendered last
    // Keys of the last two table glides rendered: one that comes again
    // within two segments is kept, as a tone's half periods do.
    uint64_t recent_keys_[2] = {kNoSegment, kNoSegment};
    // Whole table glides waiting for render_queue().
    static constexpr int kQueuedGlides = 32;
    static_assert(kQueuedGlides <= kMostTableGlideJobs);
    TableGlideJob queue_[kQueuedGlides];
    int queued_ = 0;
    ExponentialCache exponentials_;
    int cached_duration_ = -1;
    double cached_time_constant_ = 0;
};

}  // namespace quen
