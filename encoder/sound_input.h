// Reading a sound file for the encoder: any format libsndfile reads, any
// rate and channel count, delivered as 16-bit mono samples at 44 100 Hz.
// Channels are averaged, the rate is converted by libsoxr, and samples
// beyond the 16-bit range are clipped and counted. Reads a block at a time,
// so memory does not grow with the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;
struct soxr;  // libsoxr's soxr_t points to it

namespace quen::encoding {

class SoundInput {
public:
    SoundInput() = default;
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;
    ~SoundInput();

    // Opens the sound on fd (left open); false with the reason in *error.
    bool open(int fd, std::string* error);
    // Replaces out with the next samples: empty at the end. False with the
    // reason in *error when reading fails.
    bool read(std::vector<int16_t>& out, std::string* error);

    uint64_t clipped() const { return clipped_; }
    int source_rate() const { return rate_; }
    int source_channels() const { return channels_; }

private:
    void append_scaled(const float* samples, size_t count, std::vector<int16_t>& out);

    sf_private_tag* file_ = nullptr;
    soxr* resampler_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    bool ended_ = false;
    uint64_t clipped_ = 0;
    std::vector<float> frames_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

}  // namespace quen::encoding
