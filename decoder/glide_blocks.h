// Block renderer of glides: the samples of a segment, or of any stretch of
// them, written into an array at once. The same values as render_segment
// (glide.h), obtained faster:
//   - each sample is first formed in double precision, whose error is far
//     below 2^-30; only a sample lying that close to a whole number, where
//     the truncation could go either way, is formed again with the precise
//     extended operations;
//   - a computed glide forms its exponentials once per position for both
//     halves, from a few exponentials of the platform (ExponentialCache),
//     and keeps them for a following segment of the same duration.
#pragma once

#include <cstdint>
#include <memory>

#include "glide_table.h"

namespace quen {

// Highest position a glide half reaches: the second half of a falling glide
// of odd duration 65277 runs to 65277 / 2 + 2.
inline constexpr int kMaxGlidePosition = 65278 / 2 + 2;

// Close approximations of the exponentials e(j) of the computed factors
// 1 - e(j) of one duration, cheap to form: exp(-j / tau) as the product of the
// exponentials of a multiple of a block length and of the rest, each computed
// once. They decide every sample that is not close to a whole number; the
// others are formed again with the platform's own e(j).
class ExponentialCache {
public:
    ExponentialCache();
    // Returns an array indexed by position holding e(j) at least for
    // lowest <= j <= highest.
    const double* get(int duration, double time_constant, int lowest, int highest);

    // Longest block: the square root of the highest position, rounded up to
    // a power of two.
    static constexpr int kMaxBlockLength = 256;

private:
    void fill(int from, int to);

    std::unique_ptr<double[]> values_;  // indexed by position
    std::unique_ptr<double[]> small_;   // exp(-b / tau) for b below the block length
    int duration_ = -1;
    double time_constant_ = 0;
    int block_length_ = 0;
    int lowest_ = 1;
    int highest_ = 0;
};

// Renders stretches of segments. One per thread: it keeps what the last
// segments computed for their duration, and the samples of the last two
// short segments, which a tone repeats over and over.
class GlideRenderer {
public:
    // Allocates all it needs, so that a thread rendering with it allocates
    // nothing. Reads the factors from the shared glide_table().
    GlideRenderer();

    // Writes the samples first .. first + count - 1 of the segment (counted
    // from 0 in time order) into out. first + count may not exceed the
    // segment's sample count (segment_sample_count).
    void render(int previous_level, int new_level, int duration, uint32_t first, uint32_t count,
                uint16_t* out);

    // Longest segment whose samples are kept for reuse.
    static constexpr uint32_t kKeptSamples = 4096;

private:
    void render_glide(int previous_level, int new_level, int duration, uint32_t first,
                      uint32_t count, uint16_t* out);

    struct KeptSegment {
        int previous_level = -1;
        int new_level = 0;
        int duration = 0;
        std::unique_ptr<uint16_t[]> samples{new uint16_t[kKeptSamples]};  // all of them
    };

    ExponentialCache exponentials_;
    int cached_duration_ = -1;
    double cached_time_constant_ = 0;
    KeptSegment kept_[2];
    int next_kept_ = 0;
};

}  // namespace quen
