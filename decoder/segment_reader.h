// Reading whole records straight from stream bytes, with the rules of RecordReader.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record_reader.h"
#include "sample_count.h"

namespace quen {

// The level and duration of a record of four bytes none of which is 0x7F.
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
// which glides from `level`; n at most kRecordBlock. Counted with the widest
// vector instructions the processor offers (record_counting.cpp).
uint32_t clean_records_samples(const uint8_t* bytes, size_t n, int level);

// The ways of counting: plain instructions of the target, and on x86-64 the
// 256-bit ones where the processor has them. The same counts; tests run each.
enum class CountingPath { plain, avx2 };
bool counting_path_available(CountingPath path);
uint32_t clean_records_samples(CountingPath path, const uint8_t* bytes, size_t n, int level);

// Brings the reader up to date after whole records that were read directly:
// its state after a whole record depends on that record alone, so it takes
// the last one again, its segment ignored. `last_record` are its four bytes.
inline void resume_after_record(RecordReader& reader, const uint8_t* last_record) {
    for (int j = 0; j < 4; ++j) reader.take(last_record[j], [](int, int, int) {});
}

}  // namespace quen
