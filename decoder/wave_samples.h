// The wave file's sample data: each sample value Q becomes two bytes, Q's
// low byte then its high byte, each with its top bit flipped (the byte map
// applied to both halves), read by players as signed 16-bit little-endian PCM.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quen {

// The wave file's bytes of sample values Q ^ kWaveSampleMask: on a
// little-endian machine they are those values already, elsewhere each is
// byte-swapped, in place.
inline constexpr uint16_t kWaveSampleMask = 0x8080;

inline void order_wave_samples(uint16_t* samples, size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < count; ++i)
            samples[i] = uint16_t((samples[i] >> 8) | (samples[i] << 8));
    } else {
        (void)samples;
        (void)count;
    }
}

// Turns sample values into the wave file's bytes in place.
inline void encode_wave_samples(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] ^= kWaveSampleMask;
    order_wave_samples(samples, count);
}

}  // namespace quen
