// Finding segments that repeat the ones two before, and copying their samples.
//
// A segment's samples are a function of its previous level, its new level and
// its duration alone. Among whole records read directly, when record k equals
// record k - 2 and record k - 1 equals record k - 3, segment k glides between
// the same levels as segment k - 2 over the same duration, and so does every
// following segment whose record equals the one two before: the samples from
// segment k on repeat those from segment k - 2 on, with the period of the two
// segments before k. A tone alternating between two records is mostly such a
// run, and one equal record after another (period one) is one as well.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quen {

// True when record k - 1 and k (8 bytes) equal record k - 3 and k - 2.
inline bool repeats_pair_before(const uint8_t* record_k_minus_1) {
    uint64_t now, before;
    std::memcpy(&now, record_k_minus_1, 8);
    std::memcpy(&before, record_k_minus_1 - 8, 8);
    return now == before;
}

// How many of the n - k records from record k on each equal the record two
// before them, counted until the first that does not. records: n whole
// records of four bytes, k >= 2.
inline size_t records_repeating_two_before(const uint8_t* records, size_t k, size_t n) {
    size_t j = k;
    // Sixteen and four records at a time first, compared without a branch
    // between their words.
    auto same_words = [&](size_t words) {
        uint64_t differ = 0;
        for (size_t w = 0; w < words; ++w) {
            uint64_t now, before;
            std::memcpy(&now, records + 4 * j + 8 * w, 8);
            std::memcpy(&before, records + 4 * j + 8 * w - 8, 8);
            differ |= now ^ before;
        }
        return differ == 0;
    };
    while (j + 16 <= n && same_words(8)) j += 16;
    while (j + 4 <= n && same_words(2)) j += 4;
    while (j < n && std::memcmp(records + 4 * j, records + 4 * j - 8, 4) == 0) ++j;
    return j - k;
}

// Writes count samples at out that continue the period of `period` samples
// just before it, out[-period] .. out[-1], as often as it fits. Each copy
// doubles the samples that repeat the period, so a long run takes a few
// block copies whatever the period; none overlaps its own source.
inline void repeat_period(uint16_t* out, size_t period, size_t count) {
    uint16_t* const start = out - period;
    size_t have = period;  // samples from start on that follow the period
    const size_t want = period + count;
    while (have < want) {
        const size_t n = std::min(have, want - have);
        std::memcpy(start + have, start, n * sizeof(uint16_t));
        have += n;
    }
}

}  // namespace quen
