// What a record can carry, and how it is written.
//
// A record is four stream bytes: level low, level high, duration low,
// duration high, each the byte map's T[index] of an index 0..254. So a level
// or a duration is 0..65278 with neither byte equal to 255, and no record
// ever holds the byte 0x7F (T[255]).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "byte_map.h"

namespace quen::encoding {

inline constexpr int kHighestStorable = 65278;

constexpr bool storable(int value) {
    return value >= 0 && value <= kHighestStorable && (value & 0xFF) != 0xFF;
}

// The storable value nearest to v (a value ending in byte 255 lies between
// two storable ones; the lower is taken).
inline int nearest_storable(double v) {
    if (!(v > 0)) return 0;  // also for NaN
    if (v >= kHighestStorable) return kHighestStorable;
    int value = int(std::lround(v));
    if ((value & 0xFF) == 0xFF) value = (v > value) ? value + 1 : value - 1;
    return value;
}

inline void append_record(int level, int duration, std::vector<uint8_t>& out) {
    out.push_back(map_byte(unsigned(level) & 0xFF));
    out.push_back(map_byte(unsigned(level) >> 8));
    out.push_back(map_byte(unsigned(duration) & 0xFF));
    out.push_back(map_byte(unsigned(duration) >> 8));
}

// A level as the wave sample it is written as, and back.
constexpr int16_t wave_sample(int level) { return int16_t(uint16_t(level ^ 0x8080)); }
constexpr int level_of_sample(int16_t sample) { return uint16_t(sample) ^ 0x8080; }

}  // namespace quen::encoding
