// Reading segments out of stream bytes quickly, with the rules of RecordReader.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record_reader.h"
#include "sample_count.h"

namespace quen {

// True when none of four stream bytes is 0x7F, the byte without an index.
inline bool all_indexed(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    const uint32_t x = word ^ 0x7F7F7F7Fu;  // a zero byte where 0x7F stood
    return ((x - 0x01010101u) & ~x & 0x80808080u) == 0;
}

// The level and duration of a record of four bytes that all have an index.
inline int record_level(const uint8_t* bytes) { return (bytes[0] ^ 0x80) | (bytes[1] ^ 0x80) << 8; }
inline int record_duration(const uint8_t* bytes) { return (bytes[2] ^ 0x80) | (bytes[3] ^ 0x80) << 8; }

// Length of the start of the bytes that holds no 0x7F.
inline size_t clean_length(const uint8_t* bytes, size_t size) {
    const void* escape = std::memchr(bytes, 0x7F, size);
    return escape == nullptr ? size : size_t(static_cast<const uint8_t*>(escape) - bytes);
}

// Most records clean_records_samples() takes at once; their samples fit 32 bits.
inline constexpr size_t kRecordBlock = 256;

// Samples of the n whole records at `bytes`, none with a 0x7F, the first of
// which glides from `level`; n at most kRecordBlock. The count of a record
// depends on its own bytes and the level of the record before it, so the loop
// carries nothing from one record to the next and the compiler vectorises it.
inline uint32_t clean_records_samples(const uint8_t* bytes, size_t n, int level) {
    auto count = [](uint32_t record, uint32_t previous_level) {
        const uint32_t fields = record ^ 0x80808080u;  // index bytes to level and duration
        return segment_sample_count(previous_level, fields & 0xFFFF, fields >> 16);
    };
    auto word = [bytes](size_t i) {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        return w;
    };
    if (n == 0) return 0;
    uint32_t total = count(word(0), uint32_t(level));
    for (size_t i = 1; i < n; ++i) total += count(word(i), (word(i - 1) ^ 0x80808080u) & 0xFFFF);
    return total;
}

// Brings the reader up to date after whole records that were read directly:
// its state after a whole record depends on that record alone, so it takes
// the last one again, its segment ignored. `last_record` are its four bytes.
inline void resume_after_record(RecordReader& reader, const uint8_t* last_record) {
    for (int j = 0; j < 4; ++j) reader.take(last_record[j], [](int, int, int) {});
}

// Hands every segment of the bytes to on_segment(previous, new, duration)
// until stop() is true. `level` is the level the next segment starts from (the
// new level of the last one) and is kept up to date. At a record boundary,
// whole records without 0x7F are read four bytes at a time; everything else
// goes through the reader byte by byte.
template <class OnSegment, class Stop>
void read_segments(RecordReader& reader, int& level, const uint8_t* data, size_t size,
                   OnSegment&& on_segment, Stop&& stop) {
    auto track = [&](int previous_level, int new_level, int duration) {
        on_segment(previous_level, new_level, duration);
        level = new_level;
    };
    size_t i = 0;
    while (i < size && !stop()) {
        if (!reader.record_pending() && i + 4 <= size && all_indexed(data + i)) {
            do {
                const int new_level = record_level(data + i);
                on_segment(level, new_level, record_duration(data + i));
                level = new_level;
                i += 4;
            } while (i + 4 <= size && all_indexed(data + i) && !stop());
            resume_after_record(reader, data + i - 4);
            continue;
        }
        reader.take(data[i++], track);
    }
}

}  // namespace quen
