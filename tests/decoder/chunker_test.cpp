// The chunker alone, without threads: the chunks it cuts are self-contained,
// so rendering them in any order and putting them side by side gives the
// naive decoder's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "chunker.h"
#include "naive_quen.h"
#include "repeated_segments.h"
#include "same_samples.h"
#include "stream_builder.h"
#include "wave_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a copy of every chunk handed over and refills the same one.
struct KeepingQueue : quen::ChunkQueue {
    std::vector<std::unique_ptr<quen::Chunk>> chunks;
    std::vector<bool> last;
    quen::Chunk* hand_over(quen::Chunk& full, bool is_last) override {
        chunks.push_back(std::make_unique<quen::Chunk>(full));
        last.push_back(is_last);
        return &full;
    }
};

// Encodes the samples in prepare(), as the wave writer does: a sample
// encoded twice, or never, gives bytes the naive decoder does not.
struct EncodingSink : quen::SampleSink {
    void prepare(quen::SampleBlock block) noexcept override {
        quen::encode_wave_samples(block.samples, block.count);
    }
    bool write(quen::SampleBlock) override { return true; }
};

// The chunks rendered last to first by one renderer, so that nothing
// carries over from one to the next, and their wave bytes put side by side.
Bytes rendered_last_to_first(const KeepingQueue& queue) {
    std::vector<Bytes> rendered(queue.chunks.size());
    quen::GlideRenderer renderer;
    for (size_t i = queue.chunks.size(); i-- > 0;) {
        std::vector<uint16_t> samples(queue.chunks[i]->sample_count);
        EncodingSink sink;
        quen::render_chunk(*queue.chunks[i], renderer, samples.data(), sink);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
        rendered[i].assign(bytes, bytes + 2 * samples.size());
    }
    Bytes joined;
    for (const Bytes& part : rendered) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Records of every kind, with 0x7F between and inside records.
Bytes random_stream(uint32_t seed, int records, int longest) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto storable = [](int value) { return (value & 0xFF) == 0xFF ? value - 1 : value; };
    Bytes stream;
    for (int i = 0; i < records; ++i) {
        if (pick(0, 9) == 0) stream.push_back(0x7F);
        Bytes record;
        const int kind = pick(0, 2);
        const int duration = kind == 0 ? pick(0, 3) : kind == 1 ? pick(2, std::min(105, longest)) : pick(std::min(106, longest), longest);
        stream_builder::append_record(record, storable(pick(0, 65278)), storable(duration));
        for (size_t b = 0; b < 4; ++b) {
            stream.push_back(record[b]);
            if (b < 3 && pick(0, 15) == 0) stream.push_back(0x7F);
        }
    }
    return stream;
}

// Notes that alternate between two records many times, as a tone does
// (A B A B ...): runs of segments that repeat the two before them. Levels
// equal at times (a run of one segment repeated), durations from shortest to
// longest, up to most_records records a note; with escapes, a 0x7F now and then between records (a stretch,
// which breaks a run) and inside them (skipped).
Bytes alternating_stream(uint32_t seed, int notes, int most_records, int shortest, int longest,
                         bool escapes) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    Bytes stream;
    for (int note = 0; note < notes; ++note) {
        const int level_a = pick(0, 65278);
        const int level_b = pick(0, 3) == 0 ? level_a : pick(0, 65278);
        const int duration_a = pick(shortest, longest);
        const int duration_b = pick(0, 3) == 0 ? duration_a : pick(shortest, longest);
        for (int i = pick(1, most_records); i > 0; --i) {
            if (escapes && pick(0, 60) == 0) stream.push_back(0x7F);
            Bytes record;
            stream_builder::append_storable_record(record, i % 2 ? level_a : level_b,
                                                   i % 2 ? duration_a : duration_b);
            for (size_t b = 0; b < 4; ++b) {
                stream.push_back(record[b]);
                if (escapes && b < 3 && pick(0, 60) == 0) stream.push_back(0x7F);
            }
        }
    }
    return stream;
}

TEST(Chunker, ChunksRenderedInAnyOrderGiveTheNaiveSamples) {
    struct Case {
        uint32_t seed;
        int records, longest;
        size_t piece;
    };
    // Long segments split between chunks; short ones fill a chunk's bytes
    // before its samples.
    const Case cases[] = {{1, 1500, 3000, 4096}, {2, 40, 65278, 5}, {3, 20000, 3, 1 << 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        const Bytes stream = random_stream(c.seed, c.records, c.longest);
        KeepingQueue queue;
        auto first = std::make_unique<quen::Chunk>();
        quen::Chunker chunker(*first, queue);
        for (size_t i = 0; i < stream.size(); i += c.piece)
            ASSERT_TRUE(chunker.feed(stream.data() + i, std::min(c.piece, stream.size() - i)));
        ASSERT_TRUE(chunker.finish());
        ASSERT_GT(queue.chunks.size(), 3u);

        uint64_t total = 0;
        for (size_t i = 0; i < queue.chunks.size(); ++i) {
            const quen::Chunk& chunk = *queue.chunks[i];
            const uint32_t capacity = i == 0 ? quen::Chunk::kFirstSamples : quen::Chunk::kSamples;
            ASSERT_LE(chunk.sample_count, capacity) << "chunk " << i;
            ASSERT_GT(chunk.sample_count, 0u) << "chunk " << i;
            const bool full = chunk.sample_count == capacity || chunk.byte_count + 4 > quen::Chunk::kBytes;
            EXPECT_TRUE(full || i + 1 == queue.chunks.size()) << "chunk " << i << " handed over early";
            EXPECT_EQ(queue.last[i], i + 1 == queue.chunks.size()) << "chunk " << i;
            total += chunk.sample_count;
        }
        EXPECT_EQ(total, chunker.samples());

        EXPECT_TRUE(test_support::same_samples(stream, rendered_last_to_first(queue),
                                               naive_decode_samples(stream)));
    }
}

// Runs of repeated segments are copied from the chunk's own samples: across
// chunk boundaries (a run cut by the chunk's end, the next chunk's first
// segment skipped in part, which may never serve as a copy's source), with
// segments of one sample, falling glides of odd duration, long segments
// split between chunks and escapes that break runs.
TEST(Chunker, RunsOfRepeatedSegmentsGiveTheNaiveSamples) {
    struct Case {
        uint32_t seed;
        int notes, most_records, shortest, longest;
        bool escapes;
    };
    const Case cases[] = {
        {41, 300, 400, 0, 12, false},     // single samples, short glides
        {42, 60, 400, 2, 105, false},     // table glides, as a tone
        {43, 6, 8, 20000, 65278, false},  // long segments, split between chunks
        {44, 60, 400, 2, 105, true},
        {45, 30, 40, 0, 3000, true},
    };
    for (const Case& c : cases) {
        const Bytes stream =
            alternating_stream(c.seed, c.notes, c.most_records, c.shortest, c.longest, c.escapes);
        const Bytes naive = naive_decode_samples(stream);
        for (size_t piece : {size_t(3), stream.size()}) {
            SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", fed " << piece << " bytes at a time");
            KeepingQueue queue;
            auto first = std::make_unique<quen::Chunk>();
            quen::Chunker chunker(*first, queue);
            for (size_t i = 0; i < stream.size(); i += piece)
                ASSERT_TRUE(chunker.feed(stream.data() + i, std::min(piece, stream.size() - i)));
            ASSERT_TRUE(chunker.finish());
            ASSERT_GT(queue.chunks.size(), 3u);
            EXPECT_TRUE(test_support::same_samples(stream, rendered_last_to_first(queue), naive));
        }
    }
}

// Copying a period forward gives the period repeated, cut anywhere.
TEST(RepeatedSegments, RepeatPeriodRepeatsThePeriodBeforeIt) {
    for (size_t period : {1, 2, 3, 7, 64, 1000}) {
        for (size_t count : {0, 1, 5, 64, 999, 1000, 1001, 4321}) {
            std::vector<uint16_t> out(period + count + 1, 0xFFFF);
            for (size_t i = 0; i < period; ++i) out[i] = uint16_t(i * 37 + 1);
            quen::repeat_period(out.data() + period, period, count);
            for (size_t i = 0; i < period + count; ++i)
                ASSERT_EQ(out[i], uint16_t(i % period * 37 + 1)) << "period " << period << " count " << count << " at " << i;
            EXPECT_EQ(out.back(), 0xFFFF) << "period " << period << " count " << count << ": wrote past the end";
        }
    }
}

// A queue that stops the chunker: nothing more is taken.
TEST(Chunker, StopsWhenTheQueueStops) {
    struct StoppingQueue : quen::ChunkQueue {
        int handed_over = 0;
        quen::Chunk* hand_over(quen::Chunk&, bool) override {
            ++handed_over;
            return nullptr;
        }
    } queue;
    const Bytes stream = random_stream(4, 400, 3000);
    auto first = std::make_unique<quen::Chunk>();
    quen::Chunker chunker(*first, queue);
    EXPECT_FALSE(chunker.feed(stream.data(), stream.size()));
    EXPECT_FALSE(chunker.feed(stream.data(), stream.size()));
    EXPECT_FALSE(chunker.finish());
    EXPECT_EQ(queue.handed_over, 1);
}

}  // namespace
