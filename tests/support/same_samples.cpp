// Comparing sample bytes, naming the first differing segment (see same_samples.h).
#include "same_samples.h"

#include <algorithm>

#include "naive_quen.h"

namespace test_support {
namespace {

using Bytes = std::vector<uint8_t>;

// A segment and the sample's position inside it, counted from 0.
struct Located {
    NaiveSegment segment;
    size_t index_in_segment;
};

// Finds the segment that produced sample number sample_index.
Located locate_sample(const Bytes& stream, size_t sample_index) {
    NaiveGlideTable table;
    naive_build_glide_table(table);
    size_t first = 0;
    for (const NaiveSegment& s : naive_read_segments(stream)) {
        // Samples are counted by rendering, because the duration does not give their number: 1000
        // -> 0 over 5 yields 6 samples, and duration 0 yields one.
        size_t count = 0;
        naive_render_segment(table, s.previous_level, s.new_level, s.duration,
                             [&](int32_t) { ++count; });
        // With segments of 4 and 6 samples, sample 5 fails 5 < 4, then passes 5 < 4 + 6 and gets
        // index 1.
        if (sample_index < first + count) return {s, sample_index - first};
        first += count;
    }
    // The sample lies past everything the naive reader renders; -1 cannot be a real level or
    // duration.
    return {{-1, -1, -1}, 0};
}

// Undoes the top-bit flip of both bytes, low byte first: 0x68 0x83 becomes 0xE8 0x03, which is
// 1000.
int32_t sample_at(const Bytes& samples, size_t i) {
    return (samples[2 * i] ^ 0x80) | (samples[2 * i + 1] ^ 0x80) << 8;
}

}  // namespace

testing::AssertionResult same_samples(const Bytes& stream, const Bytes& real,
                                      const Bytes& naive) {
    size_t common = std::min(real.size(), naive.size());
    size_t i = 0;
    while (i < common && real[i] == naive[i]) ++i;
    // Reaching common alone is not enough, as the longer side may have bytes left.
    if (i == common && real.size() == naive.size()) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "real gives " << real.size() << " sample bytes, naive " << naive.size()
            << "; stream of " << stream.size() << " bytes. ";
    if (i < common) {
        size_t sample = i / 2;
        Located where = locate_sample(stream, sample);
        failure << "First difference at sample " << sample << ": real " << sample_at(real, sample)
                << ", naive " << sample_at(naive, sample) << ", sample "
                << where.index_in_segment << " of segment " << where.segment.previous_level
                << " -> " << where.segment.new_level << " over " << where.segment.duration;
    } else {
        failure << "One is a prefix of the other.";
    }
    return failure;
}

}  // namespace test_support
