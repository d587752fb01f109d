#include "exact_chain.h"

#include <algorithm>
#include <cstring>

#include "glide_shapes.h"
#include "records.h"
#include "sample_count.h"

namespace quen::encoding {
namespace {

// Samples from the start over which the levels never fall (rising) or never
// rise (falling): a glide is monotonic, so it spans no more.
size_t monotonic_run(const uint16_t* levels, size_t count, bool rising) {
    size_t i = 1;
    while (i < count && (rising ? levels[i] >= levels[i - 1] : levels[i] <= levels[i - 1])) ++i;
    return i;
}

}  // namespace

bool ExactChain::renders_exactly(const uint16_t* levels, int previous_level,
                                 const Candidate& candidate) {
    rendered_.resize(candidate.samples);
    renderer_.render(previous_level, candidate.segment.level, candidate.segment.duration, 0,
                     candidate.samples, rendered_.data());
    return std::memcmp(rendered_.data(), levels, candidate.samples * sizeof(uint16_t)) == 0;
}

void ExactChain::exact_segments(const uint16_t* levels, size_t count, int previous_level,
                                size_t most, std::vector<Candidate>& found) {
    found.clear();
    spotted_.clear();
    if (count == 0) return;
    // A glide's samples lie between its two levels: a rising one starts at
    // or above the previous level, a falling one at or below it.
    const size_t rising_run = levels[0] >= previous_level ? monotonic_run(levels, count, true) : 0;
    const size_t falling_run = levels[0] <= previous_level ? monotonic_run(levels, count, false) : 0;
    const size_t longest = std::min<size_t>(std::max(rising_run, falling_run), kHighestStorable);
    for (size_t duration = 2; duration <= longest; ++duration) {
        if (!storable(int(duration))) continue;
        // The two samples beside the midpoint lie at M - X and M + X, so
        // their sum is the two levels' sum, or one less.
        const size_t half = duration / 2;
        const int sum = int(levels[half - 1]) + int(levels[half]);
        for (int level = sum - previous_level - 1; level <= sum - previous_level + 2; ++level) {
            if (!storable(level)) continue;
            const bool rising = level >= previous_level;
            const uint32_t samples = segment_sample_count(previous_level, level, int(duration));
            if (samples > (rising ? rising_run : falling_run)) continue;
            // Cheap checks first: the last sample and the quarters.
            const int d = int(duration);
            if (exact_glide_sample(previous_level, level, d, int(samples) - 1) !=
                    levels[samples - 1] ||
                exact_glide_sample(previous_level, level, d, 0) != levels[0] ||
                exact_glide_sample(previous_level, level, d, int(samples / 4)) !=
                    levels[samples / 4] ||
                exact_glide_sample(previous_level, level, d, int(3 * samples / 4)) !=
                    levels[3 * samples / 4])
                continue;
            spotted_.push_back({{level, d}, samples});
        }
    }
    std::stable_sort(spotted_.begin(), spotted_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.samples > b.samples; });
    for (const Candidate& candidate : spotted_) {
        if (found.size() >= most) break;
        if (renders_exactly(levels, previous_level, candidate)) found.push_back(candidate);
    }
    // A single sample at its own level, where the level can be stored.
    if (found.size() < most && storable(levels[0])) found.push_back({{levels[0], 1}, 1});
}

size_t ExactChain::find(const uint16_t* levels, size_t count, size_t stop, int previous_level,
                        bool sparse, std::vector<Segment>& out) {
    size_t covered = 0, segments = 0;
    while (covered < stop) {
        if (sparse && segments > 16 + covered / 2) return covered;
        exact_segments(levels + covered, count - covered, previous_level, 3, found_);
        if (found_.empty()) return covered;
        // Of the few longest, the one after which the next segment reaches
        // furthest: a level that rounding hid in this glide shows in the next.
        size_t best = 0, best_reach = 0;
        if (found_.size() > 1) {
            for (size_t c = 0; c < found_.size(); ++c) {
                const size_t after = covered + found_[c].samples;
                size_t reach = found_[c].samples;
                if (after < count) {
                    exact_segments(levels + after, count - after, found_[c].segment.level, 1,
                                   next_found_);
                    reach += next_found_.empty() ? 0 : next_found_[0].samples;
                }
                if (reach > best_reach) {
                    best_reach = reach;
                    best = c;
                }
            }
        }
        const Candidate chosen = found_[best];
        out.push_back(chosen.segment);
        covered += chosen.samples;
        previous_level = chosen.segment.level;
        ++segments;
    }
    return covered;
}

}  // namespace quen::encoding
