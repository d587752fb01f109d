// Where the samples of a wave file lie, read from its header.
#pragma once

#include <cstdint>
#include <string>

namespace quen::player {

struct WaveLayout {
    uint64_t data_offset = 0;  // first byte of the samples
    uint64_t data_bytes = 0;   // bytes of samples
};

// Reads the RIFF/WAVE header on fd (from offset 0) and checks that it holds
// 16-bit PCM, mono, 44 100 samples per second, the only format the player
// plays. A data size of 0xFFFFFFFF, which the converter writes when the true
// size does not fit, stands for "up to the end of the file". file_size is
// the file's length; data beyond it is not counted. False with *reason when
// the header is not such a file's.
bool read_wave_layout(int fd, uint64_t file_size, WaveLayout* layout, std::string* reason);

}  // namespace quen::player
