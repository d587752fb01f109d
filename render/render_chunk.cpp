// Rendering a chunk: its segments' samples, side by side in its output.
//
// Whole records without 0x7F are read straight from the chunk's bytes; a run
// of segments that repeat the two before them (repeated_segments.h) is
// copied from the samples just written instead of rendered again, which a
// tone of short segments mostly is. Everything else goes segment by segment
// through the renderer.
//
// The sink prepares the samples (the wave writer encodes them in place) in
// pieces of a few KiB as they are rendered, while they are still in the
// first-level cache: a pass over the whole chunk afterwards reads it back
// from the second-level cache, which measured 0.76 ms of a 7 ms conversion.
// A copied run repeats samples prepared already and is not prepared again.
#include <algorithm>

#include "chunker.h"
#include "repeated_segments.h"
#include "sample_count.h"
#include "segment_reader.h"

namespace quen {
namespace {

class ChunkOutput {
public:
    ChunkOutput(GlideRenderer& renderer, SampleSink& sink, uint16_t* out, uint32_t room, uint32_t skip)
        : renderer_(renderer), sink_(sink), out_(out), prepared_(out), room_(room), skip_(skip) {}

    // Hands the samples rendered since the last call to the sink's prepare.
    void prepare_rendered() {
        renderer_.flush();
        if (out_ != prepared_) sink_.prepare(SampleBlock{prepared_, size_t(out_ - prepared_)});
        prepared_ = out_;
    }

    bool full() const { return room_ == 0; }

    // The samples of one segment, less the skipped ones, as far as they fit.
    void segment(int previous_level, int new_level, int duration) {
        const uint32_t total = segment_sample_count(previous_level, new_level, duration);
        const uint32_t count = std::min(total - skip_, room_);
        renderer_.render_queued(previous_level, new_level, duration, skip_, count, out_);
        out_ += count;
        room_ -= count;
        skip_ = 0;
        if (out_ - prepared_ >= kPreparedPiece) prepare_rendered();
    }

    // The segments of n whole records without 0x7F, the first gliding from
    // `level`, which is kept up to date; stops when the output is full.
    void clean_records(const uint8_t* records, size_t n, int& level) {
        for (size_t k = 0; k < n && room_ != 0;) {
            // From the fourth record on, neither of the two segments before
            // is the chunk's first, the only one that may lack samples
            // (skip), nor its last, the only one the chunk's room may cut:
            // both lie whole in the output just before out_.
            if (k >= 3 && repeats_pair_before(records + 4 * (k - 1))) {
                const size_t run = 1 + records_repeating_two_before(records, k + 1, n);
                copy_run(records + 4 * (k - 3), run);
                k += run;
                level = record_level(records + 4 * (k - 1));
                continue;
            }
            const int new_level = record_level(records + 4 * k);
            segment(level, new_level, record_duration(records + 4 * k));
            level = new_level;
            ++k;
        }
    }

private:
    // The segments of `run` records that repeat the two segments before
    // them, whose records (and the one before, for the first one's previous
    // level) start at `before`.
    void copy_run(const uint8_t* before, size_t run) {
        const uint32_t first = segment_sample_count(record_level(before), record_level(before + 4),
                                                    record_duration(before + 4));
        const uint32_t second = segment_sample_count(record_level(before + 4), record_level(before + 8),
                                                     record_duration(before + 8));
        const uint64_t period = uint64_t(first) + second;
        const uint64_t samples = run / 2 * period + (run % 2) * first;
        const uint32_t count = uint32_t(std::min<uint64_t>(samples, room_));
        prepare_rendered();  // so that the copies repeat prepared samples
        repeat_period(out_, size_t(period), count);
        out_ += count;
        room_ -= count;
        prepared_ = out_;
    }

    // Samples are prepared once at least this many are waiting: 8 KiB,
    // which the first-level cache holds beside the renderer's own data.
    static constexpr ptrdiff_t kPreparedPiece = 4096;
    GlideRenderer& renderer_;
    SampleSink& sink_;
    uint16_t* out_;
    uint16_t* prepared_;
    uint32_t room_;
    uint32_t skip_;
};

}  // namespace

void render_chunk(const Chunk& chunk, GlideRenderer& renderer, uint16_t* out, SampleSink& sink) {
    renderer.set_sample_mask(sink.sample_mask());
    ChunkOutput output(renderer, sink, out, chunk.sample_count, chunk.skip);
    RecordReader reader = chunk.reader;
    int level = chunk.level;
    const uint8_t* const data = chunk.bytes;
    const size_t size = chunk.byte_count;
    auto segment = [&](int previous_level, int new_level, int duration) {
        output.segment(previous_level, new_level, duration);
        level = new_level;
    };
    size_t i = 0;
    while (i < size && !output.full()) {
        if (!reader.record_pending()) {
            const size_t n = clean_length(data + i, size - i) / 4;
            if (n != 0) {
                output.clean_records(data + i, n, level);
                i += 4 * n;
                resume_after_record(reader, data + i - 4);
                continue;
            }
        }
        reader.take(data[i++], segment);
    }
    output.prepare_rendered();
}

}  // namespace quen
