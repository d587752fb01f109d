// Builds Quen streams for tests: levels and durations in, stream bytes out.
#pragma once

#include <cstdint>
#include <vector>

namespace stream_builder {

// The stream byte that carries index k (0..254): k with its top bit flipped.
inline uint8_t byte_of_index(int k) { return uint8_t(k ^ 0x80); }

// Appends one record: level low, level high, duration low, duration high.
// Neither part of level or duration may be 255: that would be the byte 0x7F.
inline void append_record(std::vector<uint8_t>& stream, int level, int duration) {
    stream.push_back(byte_of_index(level % 256));
    stream.push_back(byte_of_index(level / 256));
    stream.push_back(byte_of_index(duration % 256));
    stream.push_back(byte_of_index(duration / 256));
}

struct Record {
    int level;
    int duration;
};

inline std::vector<uint8_t> records(std::initializer_list<Record> list) {
    std::vector<uint8_t> stream;
    for (const Record& r : list) append_record(stream, r.level, r.duration);
    return stream;
}

}  // namespace stream_builder
