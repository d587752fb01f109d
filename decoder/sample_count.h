// How many samples a segment yields: the one definition of the rule, used by
// the synthesis, the readers, the counters and the tools alike.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quen {

// 1 for durations 0 and 1, duration + 1 for a falling glide of odd duration
// (3 and up), otherwise the duration. Written without branches, so that the
// loops that count whole blocks of records vectorise.
constexpr uint32_t segment_sample_count(uint32_t previous_level, uint32_t new_level,
                                        uint32_t duration) {
    const uint32_t falling_odd = (new_level < previous_level) & (duration > 2) & duration;
    return std::max(duration, 1u) + falling_odd;
}

constexpr uint32_t segment_sample_count(int previous_level, int new_level, int duration) {
    return segment_sample_count(uint32_t(previous_level), uint32_t(new_level), uint32_t(duration));
}

}  // namespace quen
