// Cutting the stream into self-contained chunks (see chunker.h).
#include "chunker.h"

#include <algorithm>
#include <cstring>

#include "sample_count.h"
#include "segment_reader.h"

namespace quen {

Chunker::Chunker(Chunk& first, ChunkQueue& queue) : queue_(queue), chunk_(&first) {
    start_chunk(reader_, level_, 0);
}

bool Chunker::feed(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && chunk_ != nullptr) {
        if (!reader_.record_pending()) {
            // Room for a whole record, the most a chunk takes between segments.
            if (chunk_->byte_count + 4 > Chunk::kBytes) {
                hand_over_full();
                continue;
            }
            const size_t taken = take_whole_records(data + i, size - i);
            i += taken;
            if (taken != 0) continue;
        }
        take_byte(data[i++]);
    }
    return chunk_ != nullptr;
}

bool Chunker::finish() {
    if (chunk_ != nullptr && chunk_->sample_count != 0 && hand_over(true))
        start_chunk(reader_, level_, 0);
    return chunk_ != nullptr;
}

// Whole records without 0x7F, as long as their samples fit the chunk: the
// common case, counted a block of records at a time without the byte-by-byte
// reader. Returns the bytes taken.
size_t Chunker::take_whole_records(const uint8_t* data, size_t size) {
    const size_t room = std::min<size_t>(size, Chunk::kBytes - chunk_->byte_count);
    uint32_t samples = chunk_->sample_count;
    int level = level_;
    size_t i = 0;
    while (samples < capacity_) {
        const size_t piece = std::min(room - i, 4 * kRecordBlock);
        const size_t n = clean_length(data + i, piece) / 4;
        if (n == 0) break;
        const uint32_t block = clean_records_samples(data + i, n, level);
        if (block > capacity_ - samples) {
            // The chunk fills inside the block: find the record, one by one.
            // One that would go past the end is split by the byte reader.
            for (size_t j = 0; j < n && samples < capacity_; ++j) {
                const int new_level = record_level(data + i);
                const uint32_t count = segment_sample_count(level, new_level, record_duration(data + i));
                if (count > capacity_ - samples) break;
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
    std::memcpy(chunk_->bytes + chunk_->byte_count, data, i);
    chunk_->byte_count += uint32_t(i);
    samples_ += samples - chunk_->sample_count;
    chunk_->sample_count = samples;
    level_ = level;
    resume_after_record(reader_, data + i - 4);
    mark_segment_end();
    if (chunk_->sample_count == capacity_) hand_over_full();
    return i;
}

void Chunker::take_byte(uint8_t byte) {
    if (byte == 0x7F && reader_.record_pending()) return;  // skipped inside a record
    chunk_->bytes[chunk_->byte_count++] = byte;
    ++bytes_since_segment_;
    bool completed = false;
    reader_.take(byte, [&](int previous_level, int new_level, int duration) {
        completed = true;
        level_ = new_level;
        count_segment(previous_level, new_level, duration);
    });
    if (!completed || chunk_ == nullptr) return;
    mark_segment_end();
    if (chunk_->sample_count == capacity_) hand_over_full();
}

// Counts a segment that the reader completed with the byte just kept.
void Chunker::count_segment(int previous_level, int new_level, int duration) {
    const uint32_t count = segment_sample_count(previous_level, new_level, duration);
    samples_ += count;
    uint32_t done = 0;
    while (chunk_->sample_count + (count - done) > capacity_) {
        // The chunk takes what fits; the next one reads the segment's bytes
        // again from the state after the segment before, and skips that part.
        done += capacity_ - chunk_->sample_count;
        chunk_->sample_count = capacity_;
        uint8_t record[4];
        const uint32_t record_size = bytes_since_segment_;
        std::memcpy(record, chunk_->bytes + chunk_->byte_count - record_size, record_size);
        if (!hand_over(false)) return;
        start_chunk(segment_reader_, segment_level_, done);
        std::memcpy(chunk_->bytes, record, record_size);
        chunk_->byte_count = record_size;
    }
    chunk_->sample_count += count - done;
}

void Chunker::mark_segment_end() {
    segment_reader_ = reader_;
    segment_level_ = level_;
    bytes_since_segment_ = 0;
}

void Chunker::start_chunk(const RecordReader& reader, int level, uint32_t skip) {
    capacity_ = chunks_handed_over_ == 0 ? Chunk::kFirstSamples : Chunk::kSamples;
    chunk_->reader = reader;
    chunk_->level = level;
    chunk_->skip = skip;
    chunk_->byte_count = 0;
    chunk_->sample_count = 0;
}

bool Chunker::hand_over(bool last) {
    ++chunks_handed_over_;
    chunk_ = queue_.hand_over(*chunk_, last);
    return chunk_ != nullptr;
}

void Chunker::hand_over_full() {
    if (hand_over(false)) start_chunk(reader_, level_, 0);
}

}  // namespace quen
