#include "render_pipeline.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <system_error>

#include "decoder.h"
#include "glide.h"
#include "segment_reader.h"

namespace quen {
namespace {

// Chunks in the ring: enough queued ahead to keep every helper busy while
// the writer writes; one when the caller does everything itself.
size_t ring_size(unsigned helper_threads) {
    return helper_threads == 0 ? 1 : std::min<size_t>(2 * size_t(helper_threads) + 4, 36);
}

// Turns sample values into the wave file's bytes in place: the low byte then
// the high byte, each with its top bit flipped.
void encode_in_place(uint16_t* samples, uint32_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        for (uint32_t i = 0; i < count; ++i) samples[i] ^= 0x8080;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t flipped = samples[i] ^ 0x8080;
            samples[i] = uint16_t((flipped >> 8) | (flipped << 8));
        }
    }
}

// Samples of the first chunk: as many as end it where the sink's file
// reaches a page boundary, so that the later chunks, whole pages each, are
// copied into whole pages. An odd offset cannot be reached by samples.
uint32_t first_chunk_samples(uint64_t destination_offset) {
    constexpr uint32_t page = RenderPipeline::kPageBytes;
    if (destination_offset % 2 != 0) return RenderPipeline::kFirstChunkSamples;
    return RenderPipeline::kFirstChunkSamples - uint32_t(destination_offset % page) / 2;
}

}  // namespace

RenderPipeline::RenderPipeline(const GlideTable& table, ByteSink& sink, unsigned helper_threads)
    : table_(table),
      sink_(sink),
      helper_count_(helper_threads),
      first_chunk_samples_(first_chunk_samples(sink.destination_offset())),
      chunks_(ring_size(helper_threads)),
      sample_storage_(new uint16_t[chunks_.size() * kChunkSamples]),
      caller_renderer_(table) {
    for (size_t i = 0; i < chunks_.size(); ++i) {
        chunks_[i].bytes.reset(new uint8_t[kChunkBytes]);
        chunks_[i].samples = sample_storage_.get() + i * kChunkSamples;
    }
    fill_chunk_ = &chunks_[0];
    start_chunk(reader_, level_, 0);
}

RenderPipeline::~RenderPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed();
    }
    join_threads();
}

void RenderPipeline::join_threads() {
    work_queued_.notify_all();
    chunk_rendered_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
    if (writer_.joinable()) writer_.join();
}

bool RenderPipeline::feed(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && !failed_) {
        if (!reader_.record_pending()) {
            // Room for a whole record, the most a chunk takes between segments.
            if (fill_bytes_ + 4 > kChunkBytes) {
                hand_over_chunk();
                if (failed_) break;
                start_chunk(reader_, level_, 0);
            }
            const size_t taken = take_whole_records(data + i, size - i);
            i += taken;
            if (taken != 0) continue;
        }
        take_byte(data[i++]);
    }
    return !failed_;
}

bool RenderPipeline::finish() {
    if (failed_) return false;
    if (fill_samples_ != 0) {
        hand_over_chunk();
        if (failed_) return false;
        start_chunk(reader_, level_, 0);
    }
    if (threaded_) {
        // Each thread ends once no work is left for it: the helpers while
        // the writer still writes the last chunks, the writer after them.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            input_ended_ = true;
            changed();
        }
        work_queued_.notify_all();
        chunk_rendered_.notify_all();
        wait_for_written(0);
        join_threads();
        threaded_ = false;
        threads_ended_ = true;  // anything fed later is rendered and written here
    }
    return !failed_;
}

// Whole records without 0x7F, as long as their samples fit the chunk: the
// common case, counted a block of records at a time without the byte-by-byte
// reader. Returns the bytes taken.
size_t RenderPipeline::take_whole_records(const uint8_t* data, size_t size) {
    const size_t room = std::min<size_t>(size, kChunkBytes - fill_bytes_);
    uint32_t samples = fill_samples_;
    int level = level_;
    size_t i = 0;
    while (samples < fill_capacity_) {
        const size_t piece = std::min(room - i, 4 * kRecordBlock);
        const size_t n = clean_length(data + i, piece) / 4;
        if (n == 0) break;
        const uint32_t block = clean_records_samples(data + i, n, level);
        if (block > fill_capacity_ - samples) {
            // The chunk fills inside the block: find the record, one by one.
            // One that would go past the end is split by the byte reader.
            for (size_t j = 0; j < n && samples < fill_capacity_; ++j) {
                const int new_level = record_level(data + i);
                const uint32_t count = segment_sample_count(level, new_level, record_duration(data + i));
                if (count > fill_capacity_ - samples) break;
                samples += count;
                level = new_level;
                i += 4;
            }
            break;
        }
        samples += block;
        level = record_level(data + i + 4 * n - 4);
        i += 4 * n;
        if (4 * n < piece) break;  // a 0x7F or a partial record follows
    }
    if (i == 0) return 0;
    std::memcpy(fill_chunk_->bytes.get() + fill_bytes_, data, i);
    fill_bytes_ += uint32_t(i);
    samples_ += samples - fill_samples_;
    fill_samples_ = samples;
    level_ = level;
    resume_after_record(reader_, data + i - 4);
    mark_segment_end();
    if (fill_samples_ == fill_capacity_) {
        hand_over_chunk();
        if (!failed_) start_chunk(reader_, level_, 0);
    }
    return i;
}

void RenderPipeline::take_byte(uint8_t byte) {
    if (byte == 0x7F && reader_.record_pending()) return;  // skipped inside a record
    fill_chunk_->bytes[fill_bytes_++] = byte;
    ++bytes_since_segment_;
    bool completed = false;
    reader_.take(byte, [&](int previous_level, int new_level, int duration) {
        completed = true;
        level_ = new_level;
        count_segment(previous_level, new_level, duration);
    });
    if (!completed || failed_) return;
    mark_segment_end();
    if (fill_samples_ == fill_capacity_) {
        hand_over_chunk();
        if (!failed_) start_chunk(reader_, level_, 0);
    }
}

// Counts a segment that the reader completed with the byte just kept.
void RenderPipeline::count_segment(int previous_level, int new_level, int duration) {
    const uint32_t count = segment_sample_count(previous_level, new_level, duration);
    samples_ += count;
    uint32_t done = 0;
    while (fill_samples_ + (count - done) > fill_capacity_) {
        // The chunk takes what fits; the next one reads the segment's bytes
        // again from the state after the segment before, and skips that part.
        const uint32_t part = fill_capacity_ - fill_samples_;
        fill_samples_ = fill_capacity_;
        done += part;
        uint8_t record[4];
        const uint32_t record_size = bytes_since_segment_;
        std::memcpy(record, fill_chunk_->bytes.get() + fill_bytes_ - record_size, record_size);
        hand_over_chunk();
        if (failed_) return;
        start_chunk(segment_reader_, segment_level_, done);
        std::memcpy(fill_chunk_->bytes.get(), record, record_size);
        fill_bytes_ = record_size;
    }
    fill_samples_ += count - done;
}

void RenderPipeline::mark_segment_end() {
    segment_reader_ = reader_;
    segment_level_ = level_;
    bytes_since_segment_ = 0;
}

void RenderPipeline::start_chunk(const RecordReader& reader, int level, uint32_t skip) {
    // The first chunk is short, so that the first block leaves early.
    fill_capacity_ = chunks_handed_over_ == 0 ? first_chunk_samples_ : kChunkSamples;
    fill_chunk_->reader = reader;
    fill_chunk_->level = level;
    fill_chunk_->skip = skip;
    fill_bytes_ = 0;
    fill_samples_ = 0;
}

void RenderPipeline::hand_over_chunk() {
    ++chunks_handed_over_;
    Chunk& chunk = *fill_chunk_;
    chunk.byte_count = fill_bytes_;
    chunk.sample_count = fill_samples_;
    if (!threaded_ && !threads_ended_ && helper_count_ > 0) threaded_ = start_threads();
    // Without threads every chunk is rendered and written here, and so are
    // the first ones while the writer thread gets going: a new thread may
    // take a millisecond to run. Once it runs, every chunk goes to it.
    if (!threaded_ || !writer_running_.load(std::memory_order_acquire)) {
        render(chunk, caller_renderer_);
        if (!write_block(chunk.samples, chunk.sample_count)) failed_ = true;
        return;  // the same chunk is filled again
    }
    bool add_helper = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk.rendered = false;
        queued_ = ++filling_;
        changed();
        add_helper = writer_starved_;
        writer_starved_ = false;
    }
    work_queued_.notify_one();
    // Rendering falls behind writing: one more helper, up to the number asked for.
    if (add_helper) start_helper();
    {
        // More chunks waiting than helpers to take them: render one here.
        std::unique_lock<std::mutex> lock(mutex_);
        if (queued_ - taken_ > helpers_.size()) render_one_queued(lock, caller_renderer_);
    }
    // The next chunk must be written out before it can be filled again.
    wait_for_written(chunks_.size() - 1);
    fill_chunk_ = &chunk_of(filling_);
}

void RenderPipeline::render(Chunk& chunk, GlideRenderer& renderer) {
    uint16_t* out = chunk.samples;
    uint32_t room = chunk.sample_count;
    uint32_t skip = chunk.skip;
    RecordReader reader = chunk.reader;
    int level = chunk.level;
    auto render_segment = [&](int previous_level, int new_level, int duration) {
        const uint32_t total = segment_sample_count(previous_level, new_level, duration);
        const uint32_t count = std::min(total - skip, room);
        renderer.render(previous_level, new_level, duration, skip, count, out);
        out += count;
        room -= count;
        skip = 0;
    };
    read_segments(reader, level, chunk.bytes.get(), chunk.byte_count, render_segment,
                  [&room] { return room == 0; });
    encode_in_place(chunk.samples, chunk.sample_count);
}

// The writer and one helper; more helpers join while rendering cannot keep
// up with writing, so that a slow disk or a busy machine gets few threads.
bool RenderPipeline::start_threads() {
    try {
        writer_ = std::thread([this] { writer_loop(); });
    } catch (const std::system_error&) {
        return false;  // the caller renders and writes alone
    }
    start_helper();
    return true;
}

void RenderPipeline::start_helper() {
    if (!can_add_helper()) return;
    // Made here, so that the helper thread allocates nothing.
    helper_renderers_.push_back(std::make_unique<GlideRenderer>(table_));
    GlideRenderer* renderer = helper_renderers_.back().get();
    try {
        helpers_.emplace_back([this, renderer] { helper_loop(*renderer); });
    } catch (const std::system_error&) {
        // Fewer helpers than asked for: the caller renders what they leave.
        helper_renderers_.pop_back();
        no_more_helpers_ = true;
    }
}

bool RenderPipeline::render_one_queued(std::unique_lock<std::mutex>& lock, GlideRenderer& renderer) {
    if (taken_ >= queued_) return false;
    const uint64_t sequence = taken_++;
    Chunk& chunk = chunk_of(sequence);
    lock.unlock();
    render(chunk, renderer);
    lock.lock();
    chunk.rendered = true;
    changed();
    // The writer waits for the oldest unwritten chunk only.
    if (sequence == written_) chunk_rendered_.notify_one();
    return true;
}

// Waking a sleeping thread takes long on a virtual machine, longer than a
// chunk takes to render, so a waiting thread first watches for a change for
// a little while, yielding the processor, and only then sleeps.
template <class Ready>
void RenderPipeline::await(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                           Ready&& ready) {
    constexpr auto kWatch = std::chrono::microseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + kWatch;
    while (!ready()) {
        const uint64_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        bool changed = false;
        while (!(changed = changes_.load(std::memory_order_acquire) != seen) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        lock.lock();
        if (!changed) {
            wakeup.wait(lock, ready);
            return;
        }
    }
}

void RenderPipeline::helper_loop(GlideRenderer& renderer) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        await(lock, work_queued_, [this] { return stopping_ || input_ended_ || taken_ < queued_; });
        if (stopping_) return;
        if (!render_one_queued(lock, renderer)) return;  // the input has ended, all is taken
    }
}

void RenderPipeline::wait_for_written(uint64_t pending) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (filling_ - written_ > pending && !write_failed_) {
        if (render_one_queued(lock, caller_renderer_)) continue;
        const uint64_t written = written_;
        await(lock, chunk_written_, [&] { return written_ != written || taken_ < queued_; });
    }
    if (write_failed_) failed_ = true;
}

void RenderPipeline::writer_loop() {
    constexpr size_t kMostBlocks = 8;
    ByteBlock blocks[kMostBlocks];
    std::unique_lock<std::mutex> lock(mutex_);
    writer_running_.store(true, std::memory_order_release);
    for (;;) {
        auto oldest_rendered = [&] { return written_ < queued_ && chunk_of(written_).rendered; };
        if (!oldest_rendered() && written_ < queued_) writer_starved_ = true;  // not rendered yet
        auto all_written = [&] { return input_ended_ && written_ == queued_; };
        await(lock, chunk_rendered_, [&] { return stopping_ || all_written() || oldest_rendered(); });
        if (stopping_ || all_written()) return;
        // The rendered chunks in a row go together; the sink sees one block
        // per chunk unless it gathers them itself.
        size_t count = 0;
        for (uint64_t next = written_; count < kMostBlocks && next < queued_ && chunk_of(next).rendered;
             ++next, ++count) {
            const Chunk& chunk = chunk_of(next);
            blocks[count] = ByteBlock{reinterpret_cast<const uint8_t*>(chunk.samples),
                                      size_t(chunk.sample_count) * 2};
        }
        const bool refused_before = write_failed_;
        lock.unlock();
        const bool written = !refused_before && sink_.write_blocks(blocks, count);
        lock.lock();
        if (!written) write_failed_ = true;
        written_ += count;
        changed();
        chunk_written_.notify_one();
    }
}

bool RenderPipeline::write_block(const uint16_t* samples, size_t count) {
    return sink_.write(reinterpret_cast<const uint8_t*>(samples), count * 2);
}

}  // namespace quen
