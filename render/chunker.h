// Cutting the stream into self-contained chunks, on the caller's thread.
//
// A chunk holds a stretch of stream bytes and what rendering it needs
// without the rest of the stream: the reader's state and the level before
// the bytes, the samples of its first segment that the chunk before already
// holds (skip), and its sample count. A long segment is split between chunks:
// the next chunk reads its record again and skips the part rendered before.
// So chunks can be rendered in any order, by any thread; which thread renders
// them is the scheduler's concern, not this one's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quen/sample_sink.h>
#include "glide_blocks.h"
#include "record_reader.h"

namespace quen {

struct alignas(64) Chunk {
    static constexpr uint32_t kBytes = 1 << 15;
    static constexpr uint32_t kSamples = 1 << 17;       // at most
    static constexpr uint32_t kFirstSamples = 1 << 13;  // the first chunk: short, so output starts early

    RecordReader reader;  // before the bytes
    int level = 0;        // the level the first segment starts from
    uint32_t skip = 0;    // samples of the first segment held by the chunk before
    uint32_t byte_count = 0;
    uint32_t sample_count = 0;
    // A 0x7F inside a record changes nothing and is not kept, so a record
    // takes at most four bytes. Left uninitialised: memory is touched only
    // by the chunks a stream fills.
    uint8_t bytes[kBytes];
};

// Renders the chunk's sample_count samples into out (render_chunk.cpp),
// handing them to sink.prepare() in pieces as they are rendered, while they
// are still in the cache.
void render_chunk(const Chunk& chunk, GlideRenderer& renderer, uint16_t* out, SampleSink& sink);

// Takes the chunks the Chunker fills.
class ChunkQueue {
public:
    virtual ~ChunkQueue() = default;
    // Takes a filled chunk (last: no more follow before finish) and returns
    // the empty chunk to fill next, or nullptr to stop.
    virtual Chunk* hand_over(Chunk& full, bool last) = 0;
};

class Chunker {
public:
    // first: the chunk to fill first.
    Chunker(Chunk& first, ChunkQueue& queue);

    // False once the queue has stopped it.
    bool feed(const uint8_t* data, size_t size);
    // Hands over the chunk being filled, if it holds samples.
    bool finish();
    // Samples of the segments taken so far.
    uint64_t samples() const { return samples_; }

private:
    size_t take_whole_records(const uint8_t* data, size_t size);
    void take_byte(uint8_t byte);
    void count_segment(int previous_level, int new_level, int duration);
    void mark_segment_end();
    void start_chunk(const RecordReader& reader, int level, uint32_t skip);
    // Hands over the chunk; false once stopped.
    bool hand_over(bool last);
    void hand_over_full();

    ChunkQueue& queue_;
    Chunk* chunk_;  // being filled; nullptr once stopped
    uint32_t capacity_ = Chunk::kFirstSamples;  // samples the chunk being filled takes
    uint64_t chunks_handed_over_ = 0;
    // The reader and level after the bytes taken, and after the last complete
    // segment (where a chunk that continues a segment reads again), with the
    // bytes kept since.
    RecordReader reader_;
    int level_ = 0;
    RecordReader segment_reader_;
    int segment_level_ = 0;
    uint32_t bytes_since_segment_ = 0;
    uint64_t samples_ = 0;
};

}  // namespace quen
