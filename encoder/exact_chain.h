// Finding the segments of a sound that is exactly a chain of glides, such as
// a wave decoded from a Quen stream: segment after segment, the longest
// glide from the previous level that gives the very samples that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glide_blocks.h"

namespace quen::encoding {

struct Segment {
    int level;
    int duration;
};

class ExactChain {
public:
    // Finds segments from previous_level whose samples are levels[0 ..),
    // one after another, until they cover at least `stop` of the `count`
    // levels. Appends them to out and returns the levels covered, less than
    // stop when no exact segment continues the chain, or, with `sparse`,
    // once the segments are so many (more than one for every two samples
    // past the first few) that the sound is not such a chain.
    size_t find(const uint16_t* levels, size_t count, size_t stop, int previous_level, bool sparse,
                std::vector<Segment>& out);

private:
    struct Candidate {
        Segment segment;
        uint32_t samples;
    };
    // Exact segments from previous_level at levels[0 ..), longest first, at
    // most `most` of them.
    void exact_segments(const uint16_t* levels, size_t count, int previous_level, size_t most,
                        std::vector<Candidate>& found);
    bool renders_exactly(const uint16_t* levels, int previous_level, const Candidate& candidate);

    GlideRenderer renderer_;
    std::vector<uint16_t> rendered_;
    std::vector<Candidate> spotted_;
    std::vector<Candidate> found_;
    std::vector<Candidate> next_found_;
};

}  // namespace quen::encoding
