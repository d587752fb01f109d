#include "records.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "byte_map.h"
#include "glide.h"

namespace quen::tools {

namespace {

constexpr int kUncarriedIndex = 255;  // the one index the stream cannot carry
constexpr int kLargestAmplitude = kLargestField - kCentreLevel;

}  // namespace

bool storable(int value) {
    return value >= 0 && value <= kLargestField && (value & 0xFF) != kUncarriedIndex && (value >> 8) != kUncarriedIndex;
}

uint8_t stream_byte(int index) {
    if (index < 0 || index >= kUncarriedIndex) throw std::invalid_argument("index " + std::to_string(index) + " cannot be stored");
    return quen::map_byte(unsigned(index));
}

Record encode_record(const Segment& segment) {
    if (!storable(segment.level))
        throw std::invalid_argument("level " + std::to_string(segment.level) + " cannot be stored");
    if (!storable(segment.duration))
        throw std::invalid_argument("duration " + std::to_string(segment.duration) + " cannot be stored");
    return {stream_byte(segment.level & 0xFF), stream_byte(segment.level >> 8),
            stream_byte(segment.duration & 0xFF), stream_byte(segment.duration >> 8)};
}

std::vector<uint8_t> encode_stream(const std::vector<Segment>& segments) {
    std::vector<uint8_t> bytes;
    bytes.reserve(segments.size() * 4);
    for (const Segment& segment : segments) {
        const Record record = encode_record(segment);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

int storable_amplitude(int amplitude) {
    if (amplitude < 0 || amplitude > kLargestAmplitude)
        throw std::invalid_argument("amplitude " + std::to_string(amplitude) + " out of range");
    // Only a low byte of 255 can spoil a level this close to the centre:
    // centre + a has it when a ends in 255, centre - a when a ends in 1.
    while (!storable(kCentreLevel + amplitude) || !storable(kCentreLevel - amplitude)) --amplitude;
    return amplitude;
}

void append_tone_period(std::vector<Segment>& segments, int amplitude, int period) {
    if (period < kShortestPeriod || period > kLongestPeriod)
        throw std::invalid_argument("tone period " + std::to_string(period) + " out of range");
    if (amplitude < 0 || amplitude > kLargestAmplitude || storable_amplitude(amplitude) != amplitude)
        throw std::invalid_argument("amplitude " + std::to_string(amplitude) + " cannot be stored");
    const int falling = 2 * ((period + 1) / 4);  // even, and as close to half as that allows
    segments.push_back({kCentreLevel + amplitude, period - falling});
    segments.push_back({kCentreLevel - amplitude, falling});
}

void append_silence(std::vector<Segment>& segments, int64_t samples) {
    int level = segments.empty() ? kStartLevel : segments.back().level;
    while (samples > 0) {
        int duration = int(std::min<int64_t>(samples, kLargestField));
        if (!storable(duration)) --duration;  // a low byte of 255; the rest follows next
        // Falling glides of odd duration run one sample long; the sample
        // taken off here follows as a segment of its own.
        if (level > kCentreLevel && duration % 2 == 1 && duration > 1) --duration;
        segments.push_back({kCentreLevel, duration});
        samples -= duration;
        level = kCentreLevel;
    }
}

int64_t total_duration(const std::vector<Segment>& segments) {
    int64_t total = 0;
    for (const Segment& segment : segments) total += segment.duration;
    return total;
}

int64_t rendered_samples(const std::vector<Segment>& segments) {
    int64_t total = 0;
    int previous = kStartLevel;
    for (const Segment& segment : segments) {
        total += quen::segment_sample_count(previous, segment.level, segment.duration);
        previous = segment.level;
    }
    return total;
}

}  // namespace quen::tools
