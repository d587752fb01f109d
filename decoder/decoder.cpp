#include "decoder.h"

#include "glide.h"

namespace quen {

Decoder::Decoder(ByteSink& sink) : sink_(sink) { build_glide_table(table_); }

bool Decoder::flush() {
    if (used_ != 0 && !failed_ && !sink_.write(buffer_, used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

bool Decoder::feed(const uint8_t* data, size_t size) {
    // Each sample leaves as its low byte then its high byte, top bits flipped.
    auto emit = [this](int sample) {
        if (used_ == kBufferBytes) flush();
        buffer_[used_] = uint8_t(sample ^ 0x80);
        buffer_[used_ + 1] = uint8_t((sample >> 8) ^ 0x80);
        used_ += 2;
        ++samples_;
    };
    auto on_segment = [&](int previous_level, int new_level, int duration) {
        render_segment(table_, previous_level, new_level, duration, emit);
    };
    for (size_t i = 0; i < size && !failed_; ++i) reader_.take(data[i], on_segment);
    return !failed_;
}

bool Decoder::finish() { return flush(); }

void SampleCounter::feed(const uint8_t* data, size_t size) {
    auto count = [this](int previous_level, int new_level, int duration) {
        samples_ += segment_sample_count(previous_level, new_level, duration);
    };
    for (size_t i = 0; i < size; ++i) reader_.take(data[i], count);
}

}  // namespace quen
