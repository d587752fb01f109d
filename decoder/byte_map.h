// The byte map of the Quen format: stream byte <-> index.
//
// The map is T[k] = k with its top bit flipped. Decoding looks a stream byte
// up among positions 0..254 only, so 0x7F (which stands at position 255) has
// no index. Encoding a sample writes T[low] then T[high].
#pragma once

#include <array>
#include <cstdint>

namespace quen {

inline constexpr int kNoIndex = -1;

// Index of each stream byte, kNoIndex for 0x7F: a table lookup instead of the
// position-by-position search, with the same result.
inline constexpr std::array<int16_t, 256> kIndexOfByte = [] {
    std::array<int16_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[unsigned(b)] = int16_t((b + 128) & 0xFF);
    table[0x7F] = kNoIndex;
    return table;
}();

// T[k] for k in 0..255.
constexpr uint8_t map_byte(unsigned k) { return uint8_t((k + 128) & 0xFF); }

}  // namespace quen
