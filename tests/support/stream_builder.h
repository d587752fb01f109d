// Builds Quen streams for tests: levels and durations in, stream bytes out.
#pragma once

#include <cstdint>
#include <random>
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

// Appends a record of the storable level and duration nearest below the
// given ones: a low or high part of 255 cannot be stored, so it becomes 254.
inline void append_storable_record(std::vector<uint8_t>& stream, int level, int duration) {
    auto storable = [](int value) { return (value & 0xFF) == 0xFF ? value - 1 : value; };
    append_record(stream, storable(level), storable(duration));
}

// Seeded records with random levels and durations of every kind (single
// samples, table glides, computed glides up to longest), 0x7F bytes between
// and inside records.
inline std::vector<uint8_t> random_records(uint32_t seed, size_t records, int longest) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream;
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (size_t i = 0; i < records; ++i) {
        if (pick(0, 9) == 0) stream.push_back(0x7F);  // a stretch at the current level
        const int level = pick(0, 65278);
        const int kind = pick(0, 3);
        const int duration = kind == 0 ? pick(0, 12) : kind == 1 ? pick(2, 105) : pick(106, longest);
        std::vector<uint8_t> record;
        append_storable_record(record, level, duration);
        for (size_t b = 0; b < 4; ++b) {
            stream.push_back(record[b]);
            if (b < 3 && pick(0, 15) == 0) stream.push_back(0x7F);  // skipped inside a record
        }
    }
    return stream;
}

}  // namespace stream_builder
