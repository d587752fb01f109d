// Turns stream bytes into encoded sample bytes and hands them to a ByteSink in
// stream order, optionally spreading the work over threads.
//
// The caller reads the records only to count their samples and copies the
// bytes into chunks of a fixed number of samples (a long segment is split
// between chunks). With threads, a full chunk is rendered by a helper,
// which reads its records again, while the caller goes on, and one writer
// thread hands the rendered chunks to the sink, oldest first; until that
// thread runs, the caller renders and writes the chunks itself. The chunks
// form a fixed ring, so memory stays the same whatever the length of the
// stream; the caller renders queued chunks itself when they outnumber the
// helpers and while it waits for a free one. The sink is called by one
// thread at a time, in stream order, and the bytes are the same for any
// number of threads. finish() returns only once every byte has been handed
// over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "glide_blocks.h"
#include "glide_table.h"
#include "record_reader.h"

namespace quen {

class ByteSink;

class RenderPipeline {
public:
    // helper_threads: most threads that render besides the caller; with 0 the
    // caller renders and writes everything itself. Threads start when the
    // first chunk is full, with one helper; more join while the writer waits
    // for rendered chunks. Where writing is the slower part, further helpers
    // would only compete with the writer for memory bandwidth.
    RenderPipeline(const GlideTable& table, ByteSink& sink, unsigned helper_threads);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // Takes the next stream bytes. False once the sink has refused a block;
    // nothing more is written after that.
    bool feed(const uint8_t* data, size_t size);
    // Renders and writes everything taken so far.
    bool finish();
    // Samples of the segments taken so far.
    uint64_t samples() const { return samples_; }

    static constexpr uint32_t kChunkSamples = 1 << 17;
    static constexpr uint32_t kFirstChunkSamples = 1 << 13;  // at most; see first_chunk_samples_
    static constexpr uint32_t kChunkBytes = 1 << 15;
    static constexpr uint32_t kPageBytes = 4096;
    static_assert(2 * kChunkSamples % kPageBytes == 0, "chunks after the first are whole pages");
    static_assert(2 * kFirstChunkSamples > kPageBytes, "room to end the first chunk on a page boundary");

private:
    // A stretch of the stream and the samples it renders. Rendering starts
    // from the reader's state and the level before the bytes, skips the
    // samples of the first segment that the chunk before holds, and stops
    // after sample_count samples. A 0x7F inside a record changes nothing and
    // is not kept, so a record takes at most four bytes.
    // Chunks lie on cache lines of their own: helpers mark theirs rendered
    // while the caller fills the next.
    struct alignas(64) Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        uint16_t* samples = nullptr;  // rendered in place, then encoded
        uint32_t byte_count = 0;
        uint32_t sample_count = 0;
        RecordReader reader;
        int level = 0;
        uint32_t skip = 0;
        bool rendered = false;  // guarded by mutex_ once threads run
    };

    Chunk& chunk_of(uint64_t sequence) { return chunks_[sequence % chunks_.size()]; }
    size_t take_whole_records(const uint8_t* data, size_t size);
    void take_byte(uint8_t byte);
    void count_segment(int previous_level, int new_level, int duration);
    void mark_segment_end();
    void start_chunk(const RecordReader& reader, int level, uint32_t skip);
    void hand_over_chunk();
    void render(Chunk& chunk, GlideRenderer& renderer);
    bool start_threads();
    void start_helper();
    bool can_add_helper() const { return helpers_.size() < helper_count_ && !no_more_helpers_; }
    void helper_loop(GlideRenderer& renderer);
    void writer_loop();
    // Wakes the threads and waits for them to end.
    void join_threads();
    // Counts a change of the guarded state; called with the lock held.
    void changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Waits, with the lock held, until ready() is true.
    template <class Ready>
    void await(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup, Ready&& ready);
    // Renders the next queued chunk, if any; called with the lock held.
    bool render_one_queued(std::unique_lock<std::mutex>& lock, GlideRenderer& renderer);
    // Waits, rendering meanwhile, until at most `pending` chunks are unwritten.
    void wait_for_written(uint64_t pending);
    bool write_block(const uint16_t* samples, size_t count);

    const GlideTable& table_;
    ByteSink& sink_;
    const unsigned helper_count_;
    const uint32_t first_chunk_samples_;  // ends on a page boundary of the sink's file
    bool threaded_ = false;
    bool no_more_helpers_ = false;  // the system refused a thread
    bool threads_ended_ = false;  // finish() has ended them
    bool failed_ = false;  // the caller's view of write_failed_

    std::vector<Chunk> chunks_;
    std::unique_ptr<uint16_t[]> sample_storage_;  // the chunks' samples
    GlideRenderer caller_renderer_;

    // The caller's reading: the reader and level after the bytes taken, and
    // after the last complete segment (where a chunk that continues a segment
    // starts reading again), with the bytes kept since.
    RecordReader reader_;
    int level_ = 0;
    RecordReader segment_reader_;
    int segment_level_ = 0;
    uint32_t bytes_since_segment_ = 0;
    uint64_t samples_ = 0;
    // The chunk being filled (sequence number filling_) and what it holds so
    // far; the chunks before it are queued, rendered or written.
    uint64_t filling_ = 0;
    Chunk* fill_chunk_ = nullptr;
    uint32_t fill_bytes_ = 0;
    uint32_t fill_samples_ = 0;
    uint32_t fill_capacity_ = 0;  // samples the chunk being filled takes
    uint64_t chunks_handed_over_ = 0;

    // Guarded by mutex_: chunks below queued_ are handed over, helpers take
    // them from taken_ on, and the writer has written those below written_.
    alignas(64) std::mutex mutex_;
    uint64_t queued_ = 0;
    uint64_t taken_ = 0;
    uint64_t written_ = 0;
    bool write_failed_ = false;
    bool writer_starved_ = false;  // the writer waited for a chunk to be rendered
    bool stopping_ = false;
    bool input_ended_ = false;  // finish() has handed over the last chunk
    std::atomic<uint64_t> changes_{0};  // written under the lock, read by waiting threads
    std::atomic<bool> writer_running_{false};  // the writer thread has started
    std::condition_variable work_queued_;
    std::condition_variable chunk_rendered_;
    std::condition_variable chunk_written_;
    std::vector<std::unique_ptr<GlideRenderer>> helper_renderers_;
    std::vector<std::thread> helpers_;
    std::thread writer_;
};

}  // namespace quen
