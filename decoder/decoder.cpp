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
    // Local copies of the state stay in registers through the loop.
    RecordReader reader = reader_;
    int level = level_;
    uint64_t samples = samples_;
    auto count = [&](int previous_level, int new_level, int duration) {
        samples += segment_sample_count(previous_level, new_level, duration);
        level = new_level;
    };
    size_t i = 0;
    while (i < size) {
        if (!reader.record_pending()) {
            // Whole records without 0x7F: a block at a time.
            const size_t n = clean_length(data + i, std::min(size - i, 4 * kRecordBlock)) / 4;
            if (n != 0) {
                samples += clean_records_samples(data + i, n, level);
                level = record_level(data + i + 4 * n - 4);
                i += 4 * n;
                resume_after_record(reader, data + i - 4);
                continue;
            }
        }
        reader.take(data[i++], count);
    }
    reader_ = reader;
    level_ = level;
    samples_ = samples;
}

}  // namespace quen
