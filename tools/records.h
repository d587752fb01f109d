// Building a Quen stream: segments, their 4-byte records, and the segment
// patterns that make tones and silence.
//
// A segment asks the decoder to glide, over `duration` samples, from the level
// of the segment before to `level`. A record stores level low, level high,
// duration low, duration high, each as the stream byte T[index] of the byte
// map T[k] = (k + 128) mod 256. Only indices 0..254 can be stored: the byte
// T[255] = 0x7F is read as a command of its own, so it must never be written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quen::tools {

inline constexpr int kSampleRate = 44100;
inline constexpr int kCentreLevel = 32768;  // the level of silence
inline constexpr int kLargestField = 65278;  // 254 * 256 + 254
// Every decode starts from this level, so a stream begins with a glide from it.
inline constexpr int kStartLevel = 0;

struct Segment {
    int level = kCentreLevel;
    int duration = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

using Record = std::array<uint8_t, 4>;

// True when both bytes of `value` are indices 0..254.
bool storable(int value);
// The stream byte for an index 0..254.
uint8_t stream_byte(int index);
// Throws std::invalid_argument for a level or duration that cannot be stored.
Record encode_record(const Segment& segment);
std::vector<uint8_t> encode_stream(const std::vector<Segment>& segments);

// The largest amplitude not above `amplitude` whose two levels
// kCentreLevel +- amplitude are both storable.
int storable_amplitude(int amplitude);

// Lengths a tone period may have: a period needs at least two samples per
// half, and the decoder renders durations up to 105 from its glide table,
// which the longer half of 209 samples just reaches.
inline constexpr int kShortestPeriod = 4;
inline constexpr int kLongestPeriod = 209;

// One period of a tone of `period` samples: a glide up to the centre plus
// `amplitude` and one down to the centre minus it. The decoder renders one
// extra sample for a falling glide of odd duration, so the falling half always
// gets an even duration and the odd sample, if any, goes to the rising half;
// the period then lasts exactly `period` samples. `amplitude` must be 0..32510
// and storable_amplitude(amplitude) == amplitude.
void append_tone_period(std::vector<Segment>& segments, int amplitude, int period);

// `samples` samples at the centre level, in as few segments as fit the
// fields, the first of them gliding there from wherever the last one ended.
void append_silence(std::vector<Segment>& segments, int64_t samples);

int64_t total_duration(const std::vector<Segment>& segments);

// The number of samples the decoder renders for the stream: a duration of 0
// or 1 gives one sample, a falling glide of odd duration one more than its
// duration, any other glide exactly its duration.
int64_t rendered_samples(const std::vector<Segment>& segments);

}  // namespace quen::tools
