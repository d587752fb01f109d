#include "decoder.h"

#include <algorithm>
#include <thread>

#include "glide.h"
#include "render_pipeline.h"
#include "segment_reader.h"

namespace quen {

unsigned Decoder::default_render_threads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 1 ? 0 : std::min(processors - 1, 8u);
}

Decoder::Decoder(ByteSink& sink) : Decoder(sink, default_render_threads()) {}

Decoder::Decoder(ByteSink& sink, unsigned render_threads) {
    build_glide_table(table_);
    pipeline_ = std::make_unique<RenderPipeline>(table_, sink, render_threads);
}

Decoder::~Decoder() = default;

bool Decoder::feed(const uint8_t* data, size_t size) {
    if (!failed_ && !pipeline_->feed(data, size)) failed_ = true;
    return !failed_;
}

bool Decoder::finish() {
    if (!failed_ && !pipeline_->finish()) failed_ = true;
    return !failed_;
}

uint64_t Decoder::samples_written() const { return pipeline_->samples(); }

void SampleCounter::feed(const uint8_t* data, size_t size) {
    uint64_t samples = samples_;
    auto count = [&samples](int previous_level, int new_level, int duration) {
        samples += segment_sample_count(previous_level, new_level, duration);
    };
    // A local copy of the reader's state stays in registers through the loop.
    RecordReader reader = reader_;
    read_segments(reader, level_, data, size, count, [] { return false; });
    reader_ = reader;
    samples_ = samples;
}

}  // namespace quen
