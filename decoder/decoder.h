// Streaming Quen decoder: stream bytes in, encoded wave samples out.
//
// Pure: no files. Bytes may be fed in any chunks, one at a time included; the
// output is the same. Samples leave through a ByteSink in blocks of encoded
// little-endian 16-bit words (the sample data of the wave file), in stream
// order and from one thread at a time: the caller's, or with render threads a
// writer thread of the decoder's while feed() and finish() run. finish()
// returns once every block has been handed over. The working storage is fixed
// when the decoder is created and does not grow with the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "glide_table.h"
#include "record_reader.h"

namespace quen {

struct ByteBlock {
    const uint8_t* data;
    size_t size;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes the next block of sample bytes; false stops the decoder.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // Takes several blocks that follow one another in the stream. A sink may
    // gather them into one write; by default each goes to write() in turn, so
    // that a sink sees the same blocks however the decoder's threads ran.
    virtual bool write_blocks(const ByteBlock* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!write(blocks[i].data, blocks[i].size)) return false;
        return true;
    }
    // Where the first sample byte lands in the sink's file, if it has one.
    // The decoder sizes its first block so that the blocks after it start on
    // page boundaries there, which a file system copies into faster; the
    // bytes are the same whatever it returns.
    virtual uint64_t destination_offset() const { return 0; }
};

class RenderPipeline;

class Decoder {
public:
    // Renders with at most default_render_threads() helper threads.
    explicit Decoder(ByteSink& sink);
    // render_threads: the most helper threads that render, started only for
    // streams longer than a chunk and as rendering falls behind, plus one
    // thread that writes; 0 renders and writes on the caller's thread alone.
    // The output does not depend on it.
    Decoder(ByteSink& sink, unsigned render_threads);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the next chunk of the stream. False once the sink has refused a
    // block; nothing more is written after that.
    bool feed(const uint8_t* data, size_t size);
    // Hands over the samples still pending. An incomplete last record is dropped.
    bool finish();

    // Samples of the segments fed so far; all written once finish() succeeded.
    uint64_t samples_written() const;

    // Most helper threads by default: one fewer than the processors, at most 8.
    static unsigned default_render_threads();

private:
    GlideTable table_;
    bool failed_ = false;
    std::unique_ptr<RenderPipeline> pipeline_;
};

// Counts the samples a stream decodes to without rendering them; the wave
// header needs the count before the first sample.
class SampleCounter {
public:
    void feed(const uint8_t* data, size_t size);
    uint64_t samples() const { return samples_; }

private:
    RecordReader reader_;
    int level_ = 0;
    uint64_t samples_ = 0;
};

}  // namespace quen
