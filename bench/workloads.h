// Seeded Quen streams for the benchmark and the cross-platform check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quen::bench {

inline constexpr uint64_t kSamplesPerMinute = 60 * 44100;

struct Workload {
    std::string name;
    std::vector<uint8_t> stream;
    uint64_t samples = 0;   // samples the stream decodes to
    uint64_t segments = 0;  // segments it holds (records and 0x7F stretches)
};

// A tone-like stream of table glides: notes that swing between two levels
// around a centre with one half-period (duration 2 to 105) per note.
Workload tone_workload(uint64_t target_samples, uint32_t seed);

// A tone as music and encoders write it: every half-period (about 50
// samples, varying) ends on a level of its own, centre +/- amplitude x (0.6 +
// 0.4 x a random factor), and the note changes now and then. Whole segments
// almost never repeat; durations do.
Workload varied_tone_workload(uint64_t target_samples, uint32_t seed);

// Glides with computed factors: random levels, durations 106 to 3000.
Workload computed_workload(uint64_t target_samples, uint32_t seed);

// Phrases of tones and of computed glides, alternating at random.
Workload mixed_workload(uint64_t target_samples, uint32_t seed);

// Table glides between levels whose offsets lie close to whole numbers: the
// samples that need the extended format.
Workload decimal_workload();

// Short streams that exercise what the long ones rarely reach: every
// duration 0 to 400, extreme levels, 0x7F bytes inside and between records,
// long segments, equal levels.
Workload edge_workload(uint32_t seed);

}  // namespace quen::bench
