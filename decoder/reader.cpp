// The pull reader (see reader.h): records parsed from the source a block of
// bytes at a time, each segment rendered into the caller's array as far as
// it asks, and a small index of seek points gathered on the way.
#include <quen/reader.h>

#include <algorithm>
#include <cstring>

#include "glide_blocks.h"
#include "record_reader.h"
#include "sample_count.h"
#include "sample_counter.h"
#include "segment_reader.h"
#include "wave_header.h"
#include "wave_samples.h"

namespace quen {
namespace {

constexpr size_t kInputBlock = 1 << 16;

// Seek points: the parsing state at the end of a segment, one at least
// every `spacing` samples. When the index is full every other point goes and
// the spacing doubles, so an hour keeps a few hundred points, some seconds
// apart, and a seek parses at most that far.
constexpr size_t kSeekPoints = 512;
constexpr uint64_t kFirstSpacing = 1 << 16;

Status usage_error(const ByteSource& source) {
    return make_error(ErrorKind::usage, 0, source.name());
}

}  // namespace

Status ByteSource::seek(uint64_t) { return usage_error(*this); }

MemorySource::MemorySource(const uint8_t* data, size_t size, std::string name)
    : data_(data), size_(size), name_(std::move(name)) {}

Status MemorySource::read(uint8_t* out, size_t max, size_t& got) {
    got = std::min(max, size_ - position_);
    if (got != 0) std::memcpy(out, data_ + position_, got);
    position_ += got;
    return {};
}

Status MemorySource::seek(uint64_t offset) {
    if (offset > size_) return usage_error(*this);
    position_ = size_t(offset);
    return {};
}

// Where parsing stands after a whole segment: enough to parse on from there.
struct Cursor {
    RecordReader records;
    int level = 0;         // the level the last segment reached
    uint64_t parsed = 0;   // samples of the segments parsed so far
    uint64_t byte = 0;     // stream bytes taken so far
};

struct Reader::State {
    explicit State(ByteSource& from) : source(from), input(new uint8_t[kInputBlock]) {
        renderer.set_sample_mask(kWaveSampleMask);
        points[0] = Cursor{};
        point_count = 1;
    }

    ByteSource& source;
    std::unique_ptr<uint8_t[]> input;
    size_t input_position = 0;
    size_t input_end = 0;
    uint64_t input_offset = 0;  // stream offset of input[0]

    Cursor cursor;  // .byte is kept up to date only in snapshots
    // The segment parsed last: its samples seg_done .. seg_samples - 1 are
    // still to be read.
    int seg_previous = 0;
    int seg_new = 0;
    int seg_duration = 0;
    uint32_t seg_samples = 0;
    uint32_t seg_done = 0;

    GlideRenderer renderer;
    Status status;

    Cursor points[kSeekPoints];
    size_t point_count = 0;
    uint64_t spacing = kFirstSpacing;

    bool total_known = false;
    uint64_t total = 0;

    uint64_t position() const { return cursor.parsed - (seg_samples - seg_done); }
    uint64_t byte_position() const { return input_offset + input_position; }

    Cursor snapshot() const {
        Cursor c = cursor;
        c.byte = byte_position();
        return c;
    }

    // Reads the next block of bytes; false when the source has none now (or
    // fails, which sets the status).
    bool refill() {
        input_offset += input_end;
        input_position = input_end = 0;
        size_t got = 0;
        const Status read = source.read(input.get(), kInputBlock, got);
        if (!read.ok()) {
            fail(read);
            return false;
        }
        input_end = std::min(got, kInputBlock);
        return input_end != 0;
    }

    void fail(Status error) {
        if (error.path.empty()) error.path = source.name();
        if (status.ok()) status = std::move(error);
    }

    void start_segment(int previous_level, int new_level, int duration) {
        seg_previous = previous_level;
        seg_new = new_level;
        seg_duration = duration;
        seg_samples = segment_sample_count(previous_level, new_level, duration);
        seg_done = 0;
        cursor.parsed += seg_samples;
        cursor.level = new_level;
    }

    // Keeps the state after the segment parsed last as a seek point when it
    // lies far enough past the last one.
    void note_point() {
        if (cursor.parsed < points[point_count - 1].parsed + spacing) return;
        if (point_count == kSeekPoints) {
            for (size_t i = 0; i < kSeekPoints / 2; ++i) points[i] = points[2 * i];
            point_count = kSeekPoints / 2;
            spacing *= 2;
            if (cursor.parsed < points[point_count - 1].parsed + spacing) return;
        }
        points[point_count++] = snapshot();
    }

    // Parses bytes until a segment is complete; false when the source has
    // no more bytes now.
    bool next_segment() {
        auto start = [&](int previous_level, int new_level, int duration) {
            start_segment(previous_level, new_level, duration);
        };
        const uint8_t* record = input.get() + input_position;
        if (!cursor.records.record_pending() && input_end - input_position >= 4 &&
            record[0] != 0x7F && record[1] != 0x7F && record[2] != 0x7F && record[3] != 0x7F) {
            input_position += 4;  // a whole record, the common case, in one step
            cursor.records.take_record(record, start);
            note_point();
            return true;
        }
        for (;;) {
            if (input_position == input_end && !refill()) return false;
            bool complete = false;
            cursor.records.take(input[input_position++], [&](int previous_level, int new_level, int duration) {
                start(previous_level, new_level, duration);
                complete = true;
            });
            if (complete) {
                note_point();  // now that the record reader has finished the record
                return true;
            }
        }
    }

    // Parses without rendering until the segment holding sample `target` is
    // the current one with `target` next to read, or to the end of the
    // stream (then position() is the total). Whole records free of 0x7F are
    // counted a block at a time.
    void parse_to(uint64_t target) {
        while (cursor.parsed <= target) {
            const bool more = input_position != input_end || refill();
            if (more && !cursor.records.record_pending() && skip_records(target)) continue;
            if (!more || !next_segment()) {
                seg_done = seg_samples;  // the end: all of the last segment is read
                return;
            }
        }
        seg_done = uint32_t(target - (cursor.parsed - seg_samples));
    }

    // Takes the whole clean records at the input position up to the one
    // holding sample `target`; false when there were none to take.
    bool skip_records(uint64_t target) {
        const uint8_t* bytes = input.get() + input_position;
        const size_t available = std::min(input_end - input_position, 4 * kRecordBlock);
        const size_t n = clean_length(bytes, available) / 4;
        if (n == 0) return false;
        const uint32_t block_samples = clean_records_samples(bytes, n, cursor.level);
        if (cursor.parsed + block_samples <= target) {
            take_records(bytes, n, block_samples);
            return true;
        }
        // The block holds the target: its records one by one.
        uint64_t parsed = cursor.parsed;
        int level = cursor.level;
        for (size_t i = 0;; ++i) {
            const uint8_t* record = bytes + 4 * i;
            const uint32_t count =
                segment_sample_count(level, record_level(record), record_duration(record));
            if (parsed + count > target) {
                if (i != 0) take_records(bytes, i, uint32_t(parsed - cursor.parsed));
                input_position += 4;
                resume_after_record(cursor.records, record);
                start_segment(level, record_level(record), record_duration(record));
                note_point();
                return true;
            }
            parsed += count;
            level = record_level(record);
        }
    }

    void take_records(const uint8_t* bytes, size_t n, uint32_t samples) {
        const uint8_t* last = bytes + 4 * n - 4;
        input_position += 4 * n;
        resume_after_record(cursor.records, last);
        seg_previous = cursor.level;  // the last record's segment, all read
        seg_new = record_level(last);
        seg_duration = record_duration(last);
        seg_samples = seg_done = 0;
        cursor.parsed += samples;
        cursor.level = seg_new;
        note_point();
    }

    // Moves the source to a parsing state kept earlier.
    bool restore(const Cursor& to) {
        const Status moved = source.seek(to.byte);
        input_offset = to.byte;
        input_position = input_end = 0;
        cursor = to;
        seg_samples = seg_done = 0;
        if (!moved.ok()) fail(moved);
        return moved.ok();
    }

    // The seek point nearest before sample `target`.
    const Cursor& point_before(uint64_t target) const {
        const Cursor* end = points + point_count;
        const Cursor* after = std::upper_bound(
            points, end, target, [](uint64_t t, const Cursor& c) { return t < c.parsed; });
        return *(after - 1);
    }

    // Parses to the end of the stream from the furthest state known, to
    // learn its length, and comes back.
    Status find_total() {
        if (total_known) return {};
        const Cursor here = snapshot();
        const uint32_t samples = seg_samples, done = seg_done;
        const int previous = seg_previous, next = seg_new, duration = seg_duration;
        const Cursor& furthest = points[point_count - 1];
        if (furthest.parsed > here.parsed && !restore(furthest)) return status;
        parse_to(UINT64_MAX);
        if (!status.ok()) return status;
        total = cursor.parsed;
        total_known = true;
        if (!restore(here)) return status;
        seg_previous = previous, seg_new = next, seg_duration = duration;
        seg_samples = samples, seg_done = done;
        return {};
    }
};

Reader::Reader(ByteSource& source) : state_(std::make_unique<State>(source)) {}

Reader::~Reader() = default;

size_t Reader::read(int16_t* out, size_t max) {
    State& s = *state_;
    if (!s.status.ok()) return 0;
    size_t written = 0;
    while (written < max) {
        if (s.seg_done == s.seg_samples && !s.next_segment()) break;
        const uint32_t count = uint32_t(std::min<size_t>(s.seg_samples - s.seg_done, max - written));
        // int16_t and uint16_t may alias: the renderer writes the values.
        // Whole glides may wait for the flush below, which renders them
        // together.
        s.renderer.render_queued(s.seg_previous, s.seg_new, s.seg_duration, s.seg_done, count,
                                 reinterpret_cast<uint16_t*>(out + written));
        s.seg_done += count;
        written += count;
    }
    s.renderer.flush();
    return written;
}

Status Reader::seek(uint64_t sample) {
    State& s = *state_;
    if (!s.source.seekable()) return usage_error(s.source);
    s.status = {};
    if (const Status total = s.find_total(); !total.ok()) return total;
    if (sample > s.total) return usage_error(s.source);
    const uint64_t segment_start = s.cursor.parsed - s.seg_samples;
    if (sample >= segment_start && sample < s.cursor.parsed) {
        s.seg_done = uint32_t(sample - segment_start);  // within the current segment
        return {};
    }
    const Cursor& point = s.point_before(sample);
    if (!(s.cursor.parsed <= sample && s.cursor.parsed >= point.parsed) && !s.restore(point))
        return s.status;
    s.parse_to(sample);
    return s.status;
}

uint64_t Reader::tell() const { return state_->position(); }

Status Reader::sample_count(uint64_t& samples) {
    State& s = *state_;
    if (!s.source.seekable()) return usage_error(s.source);
    if (const Status total = s.find_total(); !total.ok()) return total;
    samples = s.total;
    return {};
}

const Status& Reader::status() const { return state_->status; }

Status sample_count(ByteSource& source, uint64_t& samples) {
    const auto block = std::make_unique<uint8_t[]>(kInputBlock);
    SampleCounter counter;
    for (;;) {
        size_t got = 0;
        Status read = source.read(block.get(), kInputBlock, got);
        if (!read.ok()) {
            if (read.path.empty()) read.path = source.name();
            return read;
        }
        if (got == 0) break;
        counter.feed(block.get(), std::min(got, kInputBlock));
    }
    samples = counter.samples();
    return {};
}

uint64_t sample_count(const uint8_t* data, size_t size) {
    SampleCounter counter;
    counter.feed(data, size);
    return counter.samples();
}

void wave_header(uint8_t out[kWaveHeaderBytes], uint64_t samples) {
    static_assert(kWaveHeaderBytes == kWaveHeaderSize);
    write_wave_header(out, samples);
}

}  // namespace quen
