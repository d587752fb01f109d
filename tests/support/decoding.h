// The real decoder driven as tests need it: fed in pieces of a given size,
// with a given number of helpers; the wave bytes of the samples come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// The sample bytes (no header) of the stream, fed `piece` bytes at a time.
// Checks with gtest that feeding and finishing succeed and that the decoder's
// sample count matches the bytes.
Bytes decode_in_pieces(const Bytes& stream, unsigned render_threads, size_t piece);

// The sample bytes of a whole wave file.
inline Bytes sample_bytes(const Bytes& wave) {
    return wave.size() < 44 ? Bytes{} : Bytes(wave.begin() + 44, wave.end());
}

}  // namespace test_support
