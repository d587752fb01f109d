// Who renders the chunks, and handing their samples to the sink in order.
//
// The scheduler owns a fixed ring of chunks and their sample storage. The
// caller's thread fills chunks (Chunker), hands them over here and writes
// every rendered chunk to the sink, oldest first, so the sink's write() is
// only ever called on the caller's thread and its exceptions reach the
// caller; its prepare() runs on the thread that rendered the chunk.
// Helpers of the shared HelperPool render queued chunks meanwhile. A waiting
// caller first renders a queued chunk itself, and otherwise sleeps until the
// chunk it waits for is rendered. Without helpers no lock is taken. The first
// chunk, and the last one handed over by finish, are rendered by the caller:
// a stream that fits them starts no thread. The bytes are the same for any
// number of helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "chunker.h"
#include "glide_blocks.h"
#include "helper_pool.h"
#include "sample_sink.h"

namespace quen {

class RenderScheduler final : public ChunkQueue, private HelperTask {
public:
    // helpers: most helpers that render this stream's chunks at once; with 0
    // the caller renders everything.
    RenderScheduler(SampleSink& sink, unsigned helpers);
    // Waits for the helpers still rendering its chunks.
    ~RenderScheduler();
    RenderScheduler(const RenderScheduler&) = delete;
    RenderScheduler& operator=(const RenderScheduler&) = delete;

    Chunk& first_chunk() { return chunks_[0]; }
    Chunk* hand_over(Chunk& full, bool last) override;
    // Writes every chunk handed over; false once the sink has refused one.
    bool finish();

private:
    // The slot that holds the chunk of a sequence number still unwritten.
    size_t slot(uint64_t sequence) const { return slot_of_[sequence % ring_size_]; }
    size_t slot_of(const Chunk& chunk) const { return size_t(&chunk - chunks_.get()); }
    // The free slot written most recently: its memory is warm, and a stream
    // whose helpers keep up touches only a few slots of the ring.
    Chunk* take_free_slot() { return &chunks_[free_[--free_count_]]; }
    uint16_t* samples_of(size_t slot) { return samples_.get() + slot * size_t(Chunk::kSamples); }
    void run(GlideRenderer& renderer) override;
    bool render_and_write_here(Chunk& chunk);
    // With the lock held: the next queued chunk rendered here, if any.
    bool render_one_queued(std::unique_lock<std::mutex>& lock, GlideRenderer& renderer);
    // With the lock held: writes the rendered chunks that are next in order.
    void write_rendered(std::unique_lock<std::mutex>& lock);
    // With the lock held: writes, renders or waits until at most `pending`
    // chunks are unwritten.
    void drain(std::unique_lock<std::mutex>& lock, uint64_t pending);
    void end_help();

    SampleSink& sink_;
    const unsigned helpers_;
    const size_t ring_size_;
    std::unique_ptr<Chunk[]> chunks_;
    std::unique_ptr<uint16_t[]> samples_;  // Chunk::kSamples per slot
    std::unique_ptr<bool[]> rendered_;     // per slot
    std::unique_ptr<size_t[]> slot_of_;    // per unwritten sequence number, modulo the ring
    std::unique_ptr<size_t[]> free_;       // slots neither queued nor being filled, a stack
    size_t free_count_ = 0;
    GlideRenderer caller_renderer_;
    bool failed_ = false;

    // Sequence numbers: chunks below queued_ are handed over, those below
    // taken_ are being or have been rendered, those below written_ are written.
    // Guarded by mutex_ once a helper has been asked for.
    std::mutex mutex_;
    std::condition_variable changed_;  // the caller waits on it
    uint64_t queued_ = 0;
    uint64_t taken_ = 0;
    uint64_t written_ = 0;
    unsigned posted_ = 0;  // posts to the pool not yet over
    bool stopping_ = false;
};

}  // namespace quen
