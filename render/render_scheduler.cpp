// Who renders the chunks, and handing their samples to the sink in order
// (see render_scheduler.h).
#include "render_scheduler.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

namespace quen {
namespace {

// Chunks in the ring: enough queued ahead to keep every helper busy while
// one writes, and, in a long stream, to ride out chunks that take much longer
// than their neighbours; one when the caller does everything itself.
size_t ring_size(unsigned helpers) {
    return helpers == 0 ? 1 : std::min<size_t>(4 * size_t(helpers) + 4, 36);
}

// The first use of a slot costs the page faults of its memory, comparable to
// rendering and writing a chunk: a stream uses as many slots as keep its
// helpers busy, and more only once it has handed over this many chunks for
// each, so that every slot serves several chunks. Measured against a fixed
// ring of 20 slots for 8 helpers: a three-minute stream takes 7 to 10 % less
// CPU time in as much wall time, and an hour 5 % less wall time.
constexpr uint64_t kChunksPerSlot = 8;

constexpr size_t kMostBlocksAtOnce = 8;

// Helpers are asked for only while at least this share of the samples the
// caller rendered last were formed from factors: copies of repeated and
// kept segments cost a tenth as much, and a stream made of them renders
// faster than it is written, where a helper adds CPU time and no speed.
// Measured with the helpers of 15 processors, three minutes of a tone (2 %
// formed) took the same wall time alone and half the CPU time.
constexpr uint64_t kFormedShareForHelp = 4;  // one sample in four

}  // namespace

Chunk& RenderScheduler::chunk_to_fill(size_t slot) {
    static_assert(std::is_trivially_destructible_v<Chunk>, "chunks are never destroyed");
    while (chunks_made_ <= slot) new (ring_.chunk(chunks_made_++)) Chunk;
    return chunk(slot);
}

RenderScheduler::RenderScheduler(SampleSink& sink, unsigned helpers)
    : sink_(sink),
      helpers_(helpers),
      sink_keeps_(sink.keeps_last_block_end()),
      most_unwritten_(ring_size(helpers)),
      ring_size_(most_unwritten_ + (sink_keeps_ ? 1 : 0)),
      // A short stream, alone, takes turns between the first two slots
      // when the sink keeps block ends: both in ordinary pages, which the
      // allocator hands on from one decoder to the next.
      ring_(ring_size_, sink_keeps_ ? 2 : 1),
      rendered_(new bool[ring_size_]()),
      slot_of_(new size_t[ring_size_]()),
      free_(new size_t[ring_size_]) {
    // Slot 0 is filled first; the others are free, the low ones on top.
    for (size_t i = ring_size_; i-- > 1;) free_[free_count_++] = i;
    chunk_to_fill(0);
}

RenderScheduler::~RenderScheduler() { end_help(); }

size_t RenderScheduler::depth() const {
    const uint64_t deeper = queued_ / kChunksPerSlot;
    return size_t(std::min<uint64_t>(most_unwritten_, std::max<uint64_t>(helpers_ + 2, deeper)));
}

bool RenderScheduler::worth_helping() const {
    return caller_formed_ * kFormedShareForHelp >= caller_samples_;
}

void RenderScheduler::render_here(const Chunk& chunk, uint16_t* samples) {
    const uint64_t formed = caller_renderer_.samples_formed();
    render_chunk(chunk, caller_renderer_, samples, sink_);
    caller_formed_ = caller_renderer_.samples_formed() - formed;
    caller_samples_ = chunk.sample_count;
}

Chunk* RenderScheduler::hand_over(Chunk& full, bool last) {
    if (failed_) return nullptr;
    // Alone, the first chunk, or a stream the caller renders faster than it
    // is written, before any helper was asked: nothing else is pending and
    // no helper runs.
    if (helpers_ == 0 || (!locking_ && (queued_ == 0 || !worth_helping())))
        return render_and_write_here(full) ? &next_after_written_here(full) : nullptr;
    locking_ = true;
    if (in_call_) caller_processor_.stay();
    std::unique_lock<std::mutex> lock(mutex_);
    slot_of_[queued_ % ring_size_] = slot_of(full);
    rendered_[slot_of(full)] = false;
    ++queued_;
    // One post per queued chunk that no post covers yet; each helper renders
    // chunks until none is queued. The last one is the caller's.
    const bool post = !last && posted_ < helpers_ && queued_ - taken_ > posted_ && worth_helping();
    if (post) {
        ++posted_;
        lock.unlock();
        const bool posted = HelperPool::shared().post(this, helpers_);
        lock.lock();
        if (!posted) --posted_;
    }
    // A slot must be written out before it is filled again. The last chunk
    // is written at once: the chunk returned then is one already used, and a
    // short stream touches no further slot.
    if (!drain(lock, last ? 0 : depth() - 1)) {
        lock.unlock();
        rethrow_sink_error();
        return nullptr;
    }
    return &chunk_to_fill(free_[--free_count_]);
}

bool RenderScheduler::finish() {
    if (failed_) return false;
    // Without helpers every chunk was written when handed over.
    if (helpers_ != 0) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            drain(lock, 0);
        }
        end_help();
        caller_processor_.end_stream();
        rethrow_sink_error();
        if (failed_) return false;
    }
    return write_kept_here();
}

bool RenderScheduler::write_kept_here() {
    if (!sink_keeps_) return true;
    failed_ = true;  // stays so if the sink throws
    failed_ = !sink_.write_kept();
    return !failed_;
}

Chunk& RenderScheduler::next_after_written_here(Chunk& written) {
    if (!sink_keeps_) return written;
    // Before any helper runs: nothing else touches the free slots.
    keep_last_written(slot_of(written));
    return chunk_to_fill(free_[--free_count_]);
}

bool RenderScheduler::keep_last_written(size_t last) {
    if (!sink_keeps_) return false;
    if (kept_slot_ != kNoSlot) free_[free_count_++] = kept_slot_;
    kept_slot_ = last;
    return true;
}

bool RenderScheduler::render_and_write_here(Chunk& chunk) {
    uint16_t* samples = samples_of(slot_of(chunk));
    render_here(chunk, samples);
    ++queued_;
    ++taken_;
    failed_ = true;  // stays so if the sink throws
    failed_ = !sink_.write(SampleBlock{samples, chunk.sample_count});
    if (!failed_) ++written_;
    return !failed_;
}

bool RenderScheduler::render_one_queued(std::unique_lock<std::mutex>& lock, GlideRenderer& renderer) {
    if (taken_ >= queued_ || write_failed_) return false;
    const size_t taken = slot(taken_++);
    lock.unlock();
    if (&renderer == &caller_renderer_)
        render_here(chunk(taken), samples_of(taken));
    else
        render_chunk(chunk(taken), renderer, samples_of(taken), sink_);
    lock.lock();
    rendered_[taken] = true;
    write_rendered(lock);
    return true;
}

void RenderScheduler::write_rendered(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;  // that thread takes this chunk too before it stops
    writing_ = true;
    while (!write_failed_ && written_ < queued_ && rendered_[slot(written_)]) {
        // The rendered chunks in a row go together. Nobody else touches
        // rendered chunks, and only the caller refills written ones.
        SampleBlock blocks[kMostBlocksAtOnce];
        size_t count = 0;
        for (uint64_t next = written_;
             count < kMostBlocksAtOnce && next < queued_ && rendered_[slot(next)]; ++next)
            blocks[count++] = SampleBlock{samples_of(slot(next)), chunk(slot(next)).sample_count};
        lock.unlock();
        bool written = false;
        try {
            written = sink_.write_blocks(blocks, count);
        } catch (...) {
            lock.lock();
            sink_error_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        if (!written) {
            write_failed_ = true;
        } else {
            const size_t last = slot(written_ + count - 1);
            const bool kept = keep_last_written(last);
            for (size_t i = count - (kept ? 1 : 0); i-- > 0;) free_[free_count_++] = slot(written_ + i);
            written_ += count;
        }
        changed_.notify_one();  // the caller may wait for a slot or the end
    }
    writing_ = false;
}

bool RenderScheduler::drain(std::unique_lock<std::mutex>& lock, uint64_t pending) {
    for (;;) {
        write_rendered(lock);
        if (write_failed_) {
            failed_ = true;
            return false;
        }
        if (queued_ - written_ <= pending) return true;
        // Rather than wait, the caller renders a chunk no helper has taken
        // (helpers may be few, busy with other streams, or none at all).
        if (render_one_queued(lock, caller_renderer_)) continue;
        const uint64_t written = written_;
        changed_.wait(lock, [&] { return written_ != written || write_failed_; });
    }
}

// On a helper: renders queued chunks, writing those next in order, until
// none is left.
void RenderScheduler::run(GlideRenderer& renderer) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && render_one_queued(lock, renderer)) {
    }
    if (--posted_ == 0) changed_.notify_one();
}

void RenderScheduler::rethrow_sink_error() {
    std::exception_ptr error;
    if (helpers_ != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        error = std::exchange(sink_error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

// Takes back the posts no helper has begun and waits for the others.
void RenderScheduler::end_help() {
    if (helpers_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (posted_ == 0) return;
    stopping_ = true;
    lock.unlock();
    const unsigned withdrawn = HelperPool::shared().withdraw(this);
    lock.lock();
    posted_ -= withdrawn;
    changed_.wait(lock, [this] { return posted_ == 0; });
    stopping_ = false;
}

}  // namespace quen
