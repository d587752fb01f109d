// The plain encoder that the real one is judged against, written out the
// obvious way and sharing nothing with it: one segment from each turning
// point of the wave to the next, its level the sample there. And the
// measure of both: the signal-to-noise ratio of a stream's decoding, taken
// from the naive reference decoder.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "naive_quen.h"

namespace plain {

// The level whose wave sample is s, made storable: neither byte 255.
inline int level_for(int16_t s) {
    int level = uint16_t(s) ^ 0x8080;
    if (level > 65278) level = 65278;
    if ((level & 0xFF) == 0xFF) level -= 1;
    return level;
}

inline bool storable(int value) { return value >= 0 && value <= 65278 && (value & 0xFF) != 0xFF; }

inline void put_record(int level, int duration, std::vector<uint8_t>& out) {
    out.push_back(naive_map_byte(level & 0xFF));
    out.push_back(naive_map_byte(level >> 8));
    out.push_back(naive_map_byte(duration & 0xFF));
    out.push_back(naive_map_byte(duration >> 8));
}

// The samples where the wave turns: the first sample of each peak or
// trough (flat steps passed over), with the first and last samples.
inline std::vector<size_t> turning_points(const std::vector<int16_t>& x) {
    std::vector<size_t> points;
    if (x.empty()) return points;
    points.push_back(0);
    int direction = 0;
    size_t last_move_end = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        const int step = (x[i] > x[i - 1]) - (x[i] < x[i - 1]);
        if (step == 0) continue;
        if (direction != 0 && step != direction) points.push_back(last_move_end);
        direction = step;
        last_move_end = i;
    }
    if (points.back() != x.size() - 1) points.push_back(x.size() - 1);
    return points;
}

inline std::vector<uint8_t> encode(const std::vector<int16_t>& x) {
    std::vector<uint8_t> out;
    size_t produced = 0;
    int previous = 0;
    auto put_segment_to = [&](size_t point) {
        const int level = level_for(x[point]);
        // The segment ends on the turning point; a falling glide of odd
        // duration would yield one sample too many, so it takes one less
        // and leaves that sample to the next segment.
        const long wanted = long(point + 1 - produced);
        auto yields = [&](long d) {
            if (d < 2) return 1L;
            return (level < previous && d % 2 == 1) ? d + 1 : d;
        };
        long duration = wanted;
        while (duration > 1 && (!storable(int(duration)) || yields(duration) > wanted)) --duration;
        put_record(level, int(duration), out);
        produced += size_t(yields(duration));
        previous = level;
    };
    for (size_t point : turning_points(x))
        if (produced <= point) put_segment_to(point);
    while (produced < x.size()) put_segment_to(x.size() - 1);
    return out;
}

// The wave samples a stream decodes to, by the reference decoder.
inline std::vector<int16_t> decode(const std::vector<uint8_t>& stream) {
    return naive_decode_signed_samples(stream);
}

// 10 log10(sum x^2 / sum (x - y)^2), a sample missing on either side
// counting with its full value.
inline double snr_db(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
    double signal = 0, noise = 0;
    for (int16_t s : x) signal += double(s) * s;
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const double a = i < x.size() ? x[i] : 0.0, b = i < y.size() ? y[i] : 0.0;
        noise += (a - b) * (a - b);
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

}  // namespace plain
