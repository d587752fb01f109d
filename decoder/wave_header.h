// The 44-byte RIFF/WAVE header: 16-bit PCM, mono, 44 100 samples per second.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quen {

inline constexpr size_t kWaveHeaderSize = 44;
inline constexpr uint32_t kSampleRate = 44100;

// Writes the header of a file holding sample_count samples into out and
// returns true when the sizes had to be clamped: a RIFF size above
// size_field_limit makes both size fields 0xFFFFFFFF.
bool write_wave_header(uint8_t out[kWaveHeaderSize], uint64_t sample_count,
                       uint64_t size_field_limit = 0xFFFFFFFFu);

}  // namespace quen
