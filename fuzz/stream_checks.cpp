// The stream properties the fuzz targets and the corpus replay check (see stream_checks.h).
#include "stream_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include "glide.h"
#include "glide_table.h"
#include "naive_quen.h"
#include "record_reader.h"
#include "sample_counter.h"

namespace quen::fuzz {
namespace {

// Both bounds are inclusive and lie below 65535, so a sample that passes the checks in on_segment
// loses nothing when it is narrowed to uint16_t.
constexpr int kHighestLevel = 65278;
constexpr int kLongestDuration = 65278;

std::string describe_segment(size_t number, int previous_level, int new_level, int duration) {
    return "segment " + std::to_string(number) + " (previous level " +
           std::to_string(previous_level) + ", new level " + std::to_string(new_level) +
           ", duration " + std::to_string(duration) + ")";
}

// Renders every segment through render_segment itself and checks each
// sample as it comes. Records the first violation only.
class SegmentChecker {
public:
    // After the first violation later segments are only numbered: samples_ and predicted_total_
    // stop growing. They stand for the whole stream only while failure_ is empty, so check_stream
    // returns the failure before it uses either.
    void on_segment(int previous_level, int new_level, int duration) {
        // Segments are numbered from 0, so the first one of the stream is reported as "segment 0".
        const size_t number = segments_++;
        if (!failure_.empty()) return;
        // The description is built only when a check fails; segments that pass pay for no string
        // building.
        auto segment = [&] {
            return describe_segment(number, previous_level, new_level, duration);
        };
        // The arguments are checked before rendering, so render_segment is never entered with a
        // level or duration outside the bounds.
        if (previous_level < 0 || previous_level > kHighestLevel || new_level < 0 ||
            new_level > kHighestLevel || duration < 0 || duration > kLongestDuration) {
            failure_ = segment() + ": value out of range";
            return;
        }
        const int low = std::min(previous_level, new_level);
        const int high = std::max(previous_level, new_level);
        uint64_t emitted = 0;
        // The sample arrives as an int and is compared before it is narrowed. A value such as -1
        // is therefore reported as it is and not as 65535. A violation does not stop the
        // rendering; it only keeps later samples from replacing the first message.
        render_segment(previous_level, new_level, duration, [&](int sample) {
            if (failure_.empty() && (sample < low || sample > high))
                failure_ = segment() + ": sample " + std::to_string(emitted) + " is " +
                           std::to_string(sample) + ", outside its levels";
            // Lying between the levels is not enough here. From 100 to 200 with duration 1, a
            // sample of 150 passes the range check above but must still be refused, because only
            // 200 is right.
            if (failure_.empty() && duration < 2 && sample != new_level)
                failure_ = segment() + ": a short segment must be its new level, got " +
                           std::to_string(sample);
            samples_.push_back(uint16_t(sample));
            ++emitted;
        });
        const uint64_t predicted = segment_sample_count(previous_level, new_level, duration);
        // The count is compared once the segment is fully rendered, and only if no sample failed,
        // since a bad sample says more than a wrong total.
        if (failure_.empty() && emitted != predicted)
            failure_ = segment() + ": " + std::to_string(emitted) +
                       " samples, segment_sample_count says " + std::to_string(predicted);
        // This sum is what check_stream holds against SampleCounter and check_whole_decoder
        // against samples_written().
        predicted_total_ += predicted;
    }

    const std::string& failure() const { return failure_; }
    const std::vector<uint16_t>& samples() const { return samples_; }
    uint64_t predicted_total() const { return predicted_total_; }

private:
    size_t segments_ = 0;
    uint64_t predicted_total_ = 0;
    std::vector<uint16_t> samples_;
    std::string failure_;
};

// Keeps the wave bytes of the samples, refusing one block if asked to.
struct CollectingSink : SampleSink {
    std::vector<uint8_t> bytes;
    // The wave sink holds a reference to bytes of this very object, so a copied CollectingSink
    // would go on appending to the original's vector. Use each one where it was created.
    WaveBytesSink wave{bytes};
    size_t blocks = 0;
    size_t refuse_block = SIZE_MAX;  // index of the first block refused
    size_t calls_after_refusal = 0;

    // Preparing and masking are passed on unchanged, so the collected bytes are those of a plain
    // WaveBytesSink. write_blocks() keeps its default, which calls write() for each block, so
    // refusals count single blocks.
    void prepare(SampleBlock block) noexcept override { wave.prepare(block); }
    uint16_t sample_mask() const override { return wave.sample_mask(); }
    bool write(SampleBlock block) override {
        // With refuse_block 2, blocks 0 and 1 are accepted. The third call finds blocks at 2,
        // raises it to 3 and returns false; a fourth finds 3 and counts as a call after the
        // refusal. Hence blocks > refuse_block afterwards means that a block was refused.
        if (blocks >= refuse_block) {
            if (blocks++ > refuse_block) ++calls_after_refusal;
            return false;
        }
        ++blocks;
        return wave.write(block);
    }
};

// Chunk sizes follow from the stream's own bytes, so a failing input
// reproduces with its chunking. Mostly tiny chunks, sometimes large ones.
class ChunkSizes {
public:
    ChunkSizes(const uint8_t* data, size_t size) {
        state_ = 0xcbf29ce484222325u;  // FNV-1a
        for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001b3u;
    }
    // The low three bits pick the range and the bits from the eighth up pick the size within it:
    // one draw in eight gives 1 to 70000 bytes, two give 1 to 300, five give 1 to 7. The added 1
    // matters, since a chunk of 0 would leave the loop in check_chunked where it is.
    size_t next() {
        const uint64_t r = step();
        switch (r % 8) {
        case 0: return 1 + size_t(r >> 8) % 70000;
        case 1:
        case 2: return 1 + size_t(r >> 8) % 300;
        default: return 1 + size_t(r >> 8) % 7;
        }
    }
    // Each call moves the state on, so two objects built from the same bytes give the same
    // sequence. The products wrap modulo 2^64, which is well defined for unsigned values.
    uint64_t step() {  // splitmix64
        uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

private:
    uint64_t state_;
};

// Returns an empty string when the bytes encode exactly the expected samples. The sizes are
// compared first, which keeps the indexing below in bounds. For example 0x1234 is stored as 0xB4,
// 0x92; flipping the top bits gives 0x34 and 0x12, which join to 0x1234 again.
std::string first_sample_difference(const std::vector<uint16_t>& expected,
                                    const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 2 * expected.size())
        return std::to_string(bytes.size()) + " bytes for " + std::to_string(expected.size()) +
               " samples";
    for (size_t i = 0; i < expected.size(); ++i) {
        // A sample Q leaves as Q's low byte then its high byte, top bits flipped.
        const int sample = (bytes[2 * i] ^ 0x80) | (bytes[2 * i + 1] ^ 0x80) << 8;
        if (sample != expected[i])
            return "sample " + std::to_string(i) + " is " + std::to_string(sample) +
                   ", render_segment gave " + std::to_string(expected[i]);
    }
    return {};
}

// Produces the reference output for the later checks, having compared it with what render_segment
// gave. The bytes are handed out only on success, so the caller must not use them after a failure.
std::string check_whole_decoder(const uint8_t* data, size_t size, const SegmentChecker& segments,
                                std::vector<uint8_t>* bytes) {
    CollectingSink sink;
    Decoder decoder(sink, 0);
    if (!decoder.feed(data, size) || !decoder.finish())
        return "whole feeding: failed although the sink took every block";
    if (decoder.samples_written() != segments.predicted_total())
        return "whole feeding: samples_written " + std::to_string(decoder.samples_written()) +
               ", predicted " + std::to_string(segments.predicted_total());
    const std::string difference = first_sample_difference(segments.samples(), sink.bytes);
    if (!difference.empty()) return "whole feeding: " + difference;
    *bytes = std::move(sink.bytes);
    return {};
}

// Feeds the decoder and a counter the same chunks, so both must carry a record that is split
// between two chunks. Their totals are compared before the bytes, because a wrong count explains a
// difference better than a byte position does.
std::string check_chunked(const uint8_t* data, size_t size, unsigned threads, uint64_t predicted,
                          const std::vector<uint8_t>& whole_bytes) {
    ChunkSizes chunks(data, size);
    CollectingSink sink;
    Decoder decoder(sink, threads);
    SampleCounter counter;
    for (size_t at = 0; at < size;) {
        // The last chunk is cut to what is left, so the chunks cover the stream exactly once.
        const size_t chunk = std::min(chunks.next(), size - at);
        if (!decoder.feed(data + at, chunk)) return "chunked feeding: feed failed";
        counter.feed(data + at, chunk);
        at += chunk;
    }
    if (!decoder.finish()) return "chunked feeding: finish failed";
    if (counter.samples() != predicted)
        return "chunked counting: " + std::to_string(counter.samples()) + " samples, whole " +
               std::to_string(predicted);
    if (decoder.samples_written() != predicted)
        return "chunked feeding: samples_written " + std::to_string(decoder.samples_written());
    if (sink.bytes != whole_bytes) {
        // Both ends are given because the lengths may differ. If 10 bytes match the start of 12,
        // the reported position is 10, the end of the shorter output.
        const auto mismatch = std::mismatch(sink.bytes.begin(), sink.bytes.end(),
                                            whole_bytes.begin(), whole_bytes.end());
        return "chunked feeding differs from whole feeding at byte " +
               std::to_string(mismatch.first - sink.bytes.begin());
    }
    return {};
}

// The deliberately naive decoder, written from the format's description
// without the real decoder's code, must give the very same bytes.
std::string check_against_naive(const uint8_t* data, size_t size,
                                const std::vector<uint8_t>& whole_bytes) {
    const std::vector<uint8_t> naive =
        naive_decode_samples(std::vector<uint8_t>(data, data + size));
    if (naive == whole_bytes) return {};
    if (naive.size() != whole_bytes.size())
        return "the naive decoder gives " + std::to_string(naive.size() / 2) +
               " samples, the decoder " + std::to_string(whole_bytes.size() / 2);
    // The sizes are equal here, so one end suffices. The byte position is halved to name the
    // sample: a mismatch at byte 7 is in sample 3, which holds bytes 6 and 7.
    const size_t at = size_t(std::mismatch(naive.begin(), naive.end(), whole_bytes.begin()).first -
                             naive.begin()) /
                      2;
    auto sample = [at](const std::vector<uint8_t>& bytes) {
        return std::to_string((bytes[2 * at] ^ 0x80) | (bytes[2 * at + 1] ^ 0x80) << 8);
    };
    return "sample " + std::to_string(at) + " is " + sample(whole_bytes) +
           ", the naive decoder gives " + sample(naive);
}

// A sink that refuses one block: the bytes before it are the whole output's
// first bytes, and the decoder never calls the sink again.
std::string check_refusing_sink(const uint8_t* data, size_t size, unsigned threads,
                                const std::vector<uint8_t>& whole_bytes) {
    ChunkSizes chunks(data, size);
    CollectingSink sink;
    // One of the first four blocks is to be refused. A short stream may have fewer blocks and
    // never reach it, so the checks below must hold with and without a refusal.
    sink.refuse_block = size_t(chunks.step() % 4);
    Decoder decoder(sink, threads);
    bool failed = false;
    for (size_t at = 0; at < size; at += 4096) {
        const bool fed = decoder.feed(data + at, std::min<size_t>(4096, size - at));
        // Failure must be lasting: once one feed() has returned false, each later one has to as
        // well.
        if (failed && fed) return "refusing sink: feed succeeded again after a refusal";
        failed = failed || !fed;
    }
    const bool finished = decoder.finish();
    if (failed && finished) return "refusing sink: finish succeeded after a refusal";
    const bool refused = sink.blocks > sink.refuse_block;
    // Exactly one of the two must be true. Equal values mean either that finish() hid a refusal or
    // that it failed though every block was taken.
    if (refused == finished)
        return "refusing sink: the result does not tell whether a block was refused";
    if (sink.calls_after_refusal != 0) return "refusing sink: written to again after a refusal";
    // The length is tested first because std::equal reads as many bytes of whole_bytes as the sink
    // holds.
    if (sink.bytes.size() > whole_bytes.size() ||
        !std::equal(sink.bytes.begin(), sink.bytes.end(), whole_bytes.begin()))
        return "refusing sink: the accepted bytes are not the start of the output";
    return {};
}

}  // namespace

// Feeds one byte at a time to find the byte that takes the count past the limit, and leaves that
// byte out. With a limit of 10, if bytes 0 to 3 give 9 samples and byte 4 raises that to 12, the
// result is 4.
size_t checked_prefix_length(const uint8_t* data, size_t size, uint64_t max_samples) {
    SampleCounter counter;
    for (size_t i = 0; i < size; ++i) {
        counter.feed(data + i, 1);
        if (counter.samples() > max_samples) return i;
    }
    return size;
}

std::string check_stream(const uint8_t* data, size_t size, const CheckOptions& options) {
    // From here on size is the checked prefix, so all the decoders and counters see the same
    // bytes.
    size = checked_prefix_length(data, size, options.max_samples);

    SampleCounter counter;
    counter.feed(data, size);

    SegmentChecker segments;
    RecordReader reader;
    for (size_t i = 0; i < size; ++i)
        reader.take(data[i], [&](int previous_level, int new_level, int duration) {
            segments.on_segment(previous_level, new_level, duration);
        });
    // This comes before the decoders run, since they are compared with the samples and totals
    // gathered here.
    if (!segments.failure().empty()) return segments.failure();
    if (segments.predicted_total() != counter.samples())
        return "SampleCounter predicts " + std::to_string(counter.samples()) +
               " samples, the segments' counts add up to " +
               std::to_string(segments.predicted_total());

    std::vector<uint8_t> whole_bytes;
    std::string failure = check_whole_decoder(data, size, segments, &whole_bytes);
    // Each further check runs only while nothing has failed, as all of them compare with
    // whole_bytes. A prefix above naive_max_bytes skips just the naive decoder.
    if (failure.empty() && size <= options.naive_max_bytes)
        failure = check_against_naive(data, size, whole_bytes);
    if (failure.empty())
        failure =
            check_chunked(data, size, options.chunked_threads, counter.samples(), whole_bytes);
    if (failure.empty())
        failure = check_refusing_sink(data, size, options.refusing_threads, whole_bytes);
    return failure;
}

void check_stream_or_abort(const uint8_t* data, size_t size, const CheckOptions& options) {
    const std::string failure = check_stream(data, size, options);
    if (failure.empty()) return;
    std::fprintf(stderr, "quen fuzz: property broken: %s\n", failure.c_str());
    std::abort();
}

}  // namespace quen::fuzz
