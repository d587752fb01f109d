// The streaming decoder: a Chunker feeding a RenderScheduler, and the
// sample counter.
#include <quen/decoder.h>

#include <algorithm>

#include "chunker.h"
#include "processors.h"
#include "render_scheduler.h"
#include "sample_counter.h"
#include "sample_count.h"
#include "segment_reader.h"

namespace quen {

// Stream bytes go through the chunker to the scheduler, which is built on the caller's sink; a
// separate counter totals samples without rendering. Once a feed or finish fails or throws, the
// decoder refuses all later calls. The counter keeps its reader, level and total between calls, so
// a record may be split across them.
struct Decoder::Parts {
    Parts(SampleSink& sink, unsigned render_threads)
        : scheduler(sink, render_threads), chunker(scheduler.first_chunk(), scheduler) {}
    // Must stay declared before the chunker, whose constructor takes the scheduler's first chunk.
    RenderScheduler scheduler;
    Chunker chunker;
};

unsigned Decoder::default_render_threads() {
    const unsigned processors = usable_processors();
    // 4 processors give 3 threads and 16 give 8; testing for 0 or 1 first keeps the unsigned
    // subtraction from wrapping.
    return processors <= 1 ? 0 : std::min(processors - 1, 8u);
}

Decoder::Decoder(SampleSink& sink) : Decoder(sink, default_render_threads()) {}

Decoder::Decoder(SampleSink& sink, unsigned render_threads)
    : parts_(std::make_unique<Parts>(sink, render_threads)) {}

Decoder::~Decoder() = default;

bool Decoder::feed(const uint8_t* data, size_t size) {
    if (failed_) return false;
    failed_ = true;  // stays so if the sink throws
    failed_ = !parts_->chunker.feed(data, size);
    return !failed_;
}

bool Decoder::finish() {
    if (failed_) return false;
    failed_ = true;
    // The chunker finishes first; if it fails, the scheduler's finish is not called.
    failed_ = !(parts_->chunker.finish() && parts_->scheduler.finish());
    return !failed_;
}

uint64_t Decoder::samples_written() const { return parts_->chunker.samples(); }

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
            // 11 clean bytes give n = 2; the 3 left over go through take() one at a time.
            if (n != 0) {
                // Needs the level from before the block, so level is updated only afterwards.
                samples += clean_records_samples(data + i, n, level);
                level = record_level(data + i + 4 * n - 4);
                i += 4 * n;
                // i is already past the block, so this points at its last record.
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
