// Who renders the chunks, and handing their samples to the sink in order.
//
// The scheduler owns a fixed ring of chunks and their sample storage, used
// only as deep as the stream's length repays. The caller's thread fills
// chunks (Chunker) and hands them over here; helpers of the shared
// HelperPool render them. Whichever thread has just rendered the
// oldest unwritten chunk writes it to the sink, with the rendered chunks that
// follow it, while its samples are still in that thread's cache; one thread
// writes at a time, in stream order. An exception thrown by the sink is kept
// and thrown again on the caller's thread by the next hand_over() or
// finish(). The caller renders a queued chunk itself rather than wait, and
// otherwise sleeps until a slot is free; without helpers it renders and
// writes everything and takes no lock. No helper is asked for the first
// chunk, nor for the last one handed over by finish, which is written before
// hand_over returns: a stream that fits in them starts no thread and touches
// no slot past the first. Nor while the chunk the caller rendered last was
// mostly copies of repeated and kept segments, cheaper to render than to
// write. Once helpers are asked for, the caller's thread stays on its
// processor within the decoder's calls and the helpers keep off it
// (caller_processor.h). The bytes are the same for any number of helpers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <mutex>

#include <quen/sample_sink.h>
#include "caller_processor.h"
#include "chunker.h"
#include "glide_blocks.h"
#include "helper_pool.h"
#include "ring_memory.h"

namespace quen {

class RenderScheduler final : public ChunkQueue, private HelperTask {
public:
    // helpers: most helpers that render this stream's chunks at once; with 0
    // the caller renders everything.
    RenderScheduler(SampleSink& sink, unsigned helpers);
    // Waits for the helpers still rendering or writing its chunks.
    ~RenderScheduler();
    RenderScheduler(const RenderScheduler&) = delete;
    RenderScheduler& operator=(const RenderScheduler&) = delete;

    Chunk& first_chunk() { return chunk(0); }
    Chunk* hand_over(Chunk& full, bool last) override;
    // Writes every chunk handed over; false once the sink has refused one.
    bool finish();
    // Around each of the decoder's calls on the caller's thread, within
    // which it may be kept on its processor.
    void begin_call() { in_call_ = true; }
    void end_call() {
        in_call_ = false;
        caller_processor_.leave();
    }

private:
    // The slot that holds the chunk of a sequence number still unwritten.
    size_t slot(uint64_t sequence) const { return slot_of_[sequence % ring_size_]; }
    size_t slot_of(const Chunk& chunk) const { return ring_.slot_of(&chunk); }
    Chunk& chunk(size_t slot) { return *std::launder(static_cast<Chunk*>(ring_.chunk(slot))); }
    // With the lock held: how many chunks may be unwritten at once, which
    // grows with the stream (see kChunksPerSlot in the source).
    size_t depth() const;
    uint16_t* samples_of(size_t slot) { return ring_.samples(slot); }
    void run(GlideRenderer& renderer) override;
    bool render_and_write_here(Chunk& chunk);
    // Renders a chunk on the caller's thread, noting how much of it was
    // formed from factors.
    void render_here(const Chunk& chunk, uint16_t* samples);
    // Whether the chunk the caller rendered last was costly enough that
    // helpers gain time (see kFormedShareForHelp in the source).
    bool worth_helping() const;
    // The slot to fill after one written here: the same one, or, when the
    // sink keeps the end of what it wrote, the slot it kept before.
    Chunk& next_after_written_here(Chunk& written);
    // After a write of blocks ending with `last`: frees the slot the sink
    // kept before, and keeps `last` when the sink keeps block ends. Returns
    // whether `last` is kept (then it is not free).
    bool keep_last_written(size_t last);
    bool write_kept_here();
    // With the lock held: the next queued chunk rendered here, if any, and
    // the rendered chunks in order written.
    bool render_one_queued(std::unique_lock<std::mutex>& lock, GlideRenderer& renderer);
    // With the lock held: writes the rendered chunks that are next in order,
    // unless another thread is writing them.
    void write_rendered(std::unique_lock<std::mutex>& lock);
    // With the lock held: renders or waits until at most `pending` chunks
    // are unwritten. False once the sink has refused a block.
    bool drain(std::unique_lock<std::mutex>& lock, uint64_t pending);
    // Throws on the caller's thread what the sink threw on another.
    void rethrow_sink_error();
    void end_help();

    SampleSink& sink_;
    const unsigned helpers_;
    // The sink keeps the end of the last block it wrote, so that slot stays
    // untouched until the next write has returned: one slot more in the ring.
    const bool sink_keeps_;
    const size_t most_unwritten_;  // slots that may be queued or being filled
    const size_t ring_size_;
    // Each slot's chunk is made when the slot is first filled, so that a
    // short stream touches the memory of few (slots are filled in order at
    // first). The samples lie on cache-line boundaries: measured, the
    // rendering and writing take a tenth to a third less time than from the
    // allocator's 16-byte boundaries.
    RingMemory ring_;
    size_t chunks_made_ = 0;  // slots 0 .. chunks_made_ - 1 hold a chunk
    Chunk& chunk_to_fill(size_t slot);
    GlideRenderer caller_renderer_;
    uint64_t caller_formed_ = 0;   // of the chunk the caller rendered last
    uint64_t caller_samples_ = 0;  // and its samples
    bool locking_ = false;  // chunks go through the locked queue from now on
    bool in_call_ = false;
    CallerProcessor caller_processor_;
    bool failed_ = false;  // the caller's view of write_failed_

    // Guarded by mutex_ once a helper has been asked for. Sequence numbers:
    // chunks below queued_ are handed over, those below taken_ are being or
    // have been rendered, those below written_ are written.
    std::mutex mutex_;
    std::condition_variable changed_;  // the caller waits on it
    std::unique_ptr<bool[]> rendered_;   // per slot
    std::unique_ptr<size_t[]> slot_of_;  // per unwritten sequence number, modulo the ring
    // Slots neither queued nor being filled, a stack: the slot written last
    // is taken first, so that a stream whose helpers keep up touches few.
    std::unique_ptr<size_t[]> free_;
    size_t free_count_ = 0;
    static constexpr size_t kNoSlot = ~size_t(0);
    size_t kept_slot_ = kNoSlot;  // the slot whose end the sink keeps
    uint64_t queued_ = 0;
    uint64_t taken_ = 0;
    uint64_t written_ = 0;
    unsigned posted_ = 0;    // posts to the pool not yet over
    bool writing_ = false;   // a thread is handing chunks to the sink
    bool write_failed_ = false;
    bool stopping_ = false;
    std::exception_ptr sink_error_;  // what the sink threw, until rethrown
};

}  // namespace quen
