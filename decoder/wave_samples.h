// The wave file's sample data: each sample value Q becomes two bytes, Q's
// low byte then its high byte, each with its top bit flipped (the byte map
// applied to both halves), read by players as signed 16-bit little-endian PCM.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quen {

// Turns sample values into the wave file's bytes in place.
inline void encode_wave_samples(uint16_t* samples, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < count; ++i) samples[i] ^= 0x8080;
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t flipped = samples[i] ^ 0x8080;
            samples[i] = uint16_t((flipped >> 8) | (flipped << 8));
        }
    }
}

}  // namespace quen
