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

        // Rendered last to first by one renderer, so nothing carries over.
        std::vector<Bytes> rendered(queue.chunks.size());
        quen::GlideRenderer renderer;
        for (size_t i = queue.chunks.size(); i-- > 0;) {
            std::vector<uint16_t> samples(queue.chunks[i]->sample_count);
            quen::render_chunk(*queue.chunks[i], renderer, samples.data());
            quen::encode_wave_samples(samples.data(), samples.size());
            const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
            rendered[i].assign(bytes, bytes + 2 * samples.size());
        }
        Bytes joined;
        for (const Bytes& part : rendered) joined.insert(joined.end(), part.begin(), part.end());
        EXPECT_TRUE(test_support::same_samples(stream, joined, naive_decode_samples(stream)));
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
