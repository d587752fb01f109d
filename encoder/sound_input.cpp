/*
 * Turns the sound behind a descriptor into blocks of 16-bit samples for the caller. A successful
 * open() has to come first, since it sets the channel count and decides whether a resampler
 * exists. Each read() then mixes a block down to mono floats, passes it through the resampler if
 * there is one, and scales the result in append_scaled(). The resampler and ended_ carry over
 * between calls, so blocks join without a seam.
 */
#include "sound_input.h"

#include <cmath>
#include <sndfile.h>
#include <soxr.h>

namespace quen::encoding {
namespace {

constexpr int kRate = 44100;
constexpr size_t kFramesPerRead = 8192;

}  // namespace

SoundInput::~SoundInput() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    if (file_ != nullptr) sf_close(file_);
}

bool SoundInput::open(int fd, std::string* error) {
    SF_INFO info{};
    file_ = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file_ == nullptr) {
        *error = std::string("not a sound file libsndfile can read: ") + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        *error = "the sound file declares no channels or no rate";
        return false;
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    // At 44100 the resampler stays null, which read() takes as the sign to scale the mono samples
    // directly.
    if (rate_ != kRate) {
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One channel is enough, because read() averages the channels before converting the rate.
        resampler_ = soxr_create(rate_, kRate, 1, &failure, &io, &quality, nullptr);
        if (resampler_ == nullptr) {
            *error = std::string("cannot convert its rate: ") + failure;
            return false;
        }
    }
    return true;
}

void SoundInput::append_scaled(const float* samples, size_t count, std::vector<int16_t>& out) {
    // libsndfile scales 16-bit samples by 1/32768, so this gives them back
    // exactly.
    for (size_t i = 0; i < count; ++i) {
        const double value = std::floor(double(samples[i]) * 32768.0 + 0.5);
        // A sample of 1.0 gives 32768, so it counts as clipped and becomes 32767, while -1.0 fits
        // exactly. NaN fails both comparisons and needs its own test; it is counted too and
        // becomes 0.
        if (value > 32767 || value < -32768 || std::isnan(value)) {
            ++clipped_;
            out.push_back(std::isnan(value) ? 0 : value > 0 ? 32767 : -32768);
        } else {
            out.push_back(int16_t(value));
        }
    }
}

bool SoundInput::read(std::vector<int16_t>& out, std::string* error) {
    out.clear();
    // The resampler can take in a whole block and give nothing back yet. Returning then would look
    // like the end to the caller, so reading goes on.
    while (out.empty() && !ended_) {
        frames_.resize(kFramesPerRead * size_t(channels_));
        const sf_count_t got = sf_readf_float(file_, frames_.data(), kFramesPerRead);
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            *error = std::string("cannot read the sound: ") + sf_strerror(file_);
            return false;
        }
        mono_.resize(size_t(got));
        for (sf_count_t frame = 0; frame < got; ++frame) {
            double sum = 0;
            for (int c = 0; c < channels_; ++c) sum += frames_[size_t(frame) * channels_ + c];
            mono_[size_t(frame)] = float(sum / channels_);
        }
        // Set before the resampler runs, so that this same pass flushes it.
        if (got == 0) ended_ = true;
        if (resampler_ == nullptr) {
            append_scaled(mono_.data(), mono_.size(), out);
            continue;
        }
        // At the end the resampler is flushed: asked with no input until it
        // gives no more.
        resampled_.resize(size_t(double(kFramesPerRead) * kRate / rate_) + 1024);
        size_t taken = 0, made = 0;
        do {
            size_t used = 0;
            soxr_error_t failure = soxr_process(
                resampler_, ended_ ? nullptr : mono_.data() + taken, ended_ ? 0 : mono_.size() - taken,
                &used, resampled_.data(), resampled_.size(), &made);
            if (failure != nullptr) {
                *error = std::string("cannot convert its rate: ") + failure;
                return false;
            }
            taken += used;
            append_scaled(resampled_.data(), made, out);
        } while (ended_ ? made > 0 : taken < mono_.size());
    }
    return true;
}

}  // namespace quen::encoding
