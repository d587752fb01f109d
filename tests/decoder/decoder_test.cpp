// The streaming decoder: sample bytes, chunking, counting, a refusing sink.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder.h"

namespace {

struct VectorSink : quen::ByteSink {
    std::vector<uint8_t> bytes;
    size_t refuse_after_blocks = SIZE_MAX;
    size_t blocks = 0;
    bool write(const uint8_t* data, size_t size) override {
        if (blocks++ >= refuse_after_blocks) return false;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
};

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, size_t chunk) {
    VectorSink sink;
    auto decoder = std::make_unique<quen::Decoder>(sink);
    for (size_t i = 0; i < stream.size(); i += chunk)
        EXPECT_TRUE(decoder->feed(stream.data() + i, std::min(chunk, stream.size() - i)));
    EXPECT_TRUE(decoder->finish());
    EXPECT_EQ(decoder->samples_written() * 2, sink.bytes.size());
    return sink.bytes;
}

TEST(Decoder, SampleBytesAreTheLevelBytesOfTheRecord) {
    // Duration 0 renders the new level itself: levels 0, 32768 and 65278.
    const std::vector<uint8_t> stream = {0x80, 0x80, 0x80, 0x80,   // level 0
                                         0x80, 0x00, 0x80, 0x80,   // level 32768
                                         0x7E, 0x7E, 0x80, 0x80};  // level 65278
    EXPECT_EQ(decode(stream, stream.size()),
              (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x00, 0x7E, 0x7E}));
}

TEST(Decoder, EmptyAndIncompleteStreamsGiveNoSamples) {
    EXPECT_TRUE(decode({}, 1).empty());
    EXPECT_TRUE(decode({0x68, 0x83, 0x84}, 1).empty());
}

std::vector<uint8_t> random_stream(uint32_t seed, size_t records) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < records; ++i) {
        if (rng() % 8 == 0) stream.push_back(0x7F);
        stream.push_back(uint8_t(rng()));
        stream.push_back(uint8_t(rng()));
        // Durations mostly short, so both table and computed glides appear.
        stream.push_back(uint8_t(rng()));
        stream.push_back(uint8_t(0x80 + rng() % 3));
    }
    return stream;
}

TEST(Decoder, ChunkingDoesNotChangeTheOutput) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::vector<uint8_t> stream = random_stream(seed, 300);
        const std::vector<uint8_t> whole = decode(stream, stream.size());
        ASSERT_GT(whole.size(), 1u << 17) << "the stream must span several output blocks";
        EXPECT_EQ(decode(stream, 1), whole);
        EXPECT_EQ(decode(stream, 7), whole);
        EXPECT_EQ(decode(stream, 4096), whole);
    }
}

TEST(Decoder, CounterPredictsTheSampleCount) {
    const std::vector<uint8_t> stream = random_stream(7, 200);
    quen::SampleCounter counter;
    counter.feed(stream.data(), stream.size());
    EXPECT_EQ(counter.samples() * 2, decode(stream, 64).size());
}

TEST(Decoder, StopsWhenTheSinkRefuses) {
    const std::vector<uint8_t> stream = random_stream(11, 300);
    VectorSink sink;
    sink.refuse_after_blocks = 1;
    auto decoder = std::make_unique<quen::Decoder>(sink);
    EXPECT_FALSE(decoder->feed(stream.data(), stream.size()) && decoder->finish());
    EXPECT_EQ(sink.blocks, 2u) << "no block is offered after a refusal";
    EXPECT_FALSE(decoder->finish());
}

}  // namespace
