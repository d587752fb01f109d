// The streaming decoder: sample bytes, chunking, counting, the one-shot
// form, a refusing and a throwing sink.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include "decoding.h"
#include "sample_counter.h"
#include "worked_examples.h"

namespace {

// Returns the bare sample bytes, two per sample and without a wave header, so results can be
// compared directly whatever the piece size. `chunk` is how many stream bytes are handed over at a
// time.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, size_t chunk) {
    return test_support::decode_in_pieces(stream, quen::Decoder::default_render_threads(), chunk);
}

TEST(Decoder, SampleBytesAreTheLevelBytesOfTheRecord) {
    // Duration 0 renders the new level itself: levels 0, 32768 and 65278.
    const std::vector<uint8_t> stream = {0x80, 0x80, 0x80, 0x80,   // level 0
                                         0x80, 0x00, 0x80, 0x80,   // level 32768
                                         0x7E, 0x7E, 0x80, 0x80};  // level 65278
    // Each sample comes out low byte first with 0x80 flipped in both bytes, which is how the
    // record stores its level: 32768 is 0x8000, so its bytes 0x00 and 0x80 become 0x80 and 0x00.
    EXPECT_EQ(decode(stream, stream.size()),
              (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x00, 0x7E, 0x7E}));
}

TEST(Decoder, EmptyAndIncompleteStreamsGiveNoSamples) {
    EXPECT_TRUE(decode({}, 1).empty());
    // Three bytes are one short of a record, and the end of the stream does not complete it.
    EXPECT_TRUE(decode({0x68, 0x83, 0x84}, 1).empty());
}

// The same seed gives the same bytes everywhere, since the generator's sequence is fixed by the
// standard and no distribution is used. The random bytes can themselves be 0x7F, which is skipped
// inside a record, so the records that follow may be framed differently from how they were pushed.
std::vector<uint8_t> random_stream(uint32_t seed, size_t records) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < records; ++i) {
        if (rng() % 8 == 0) stream.push_back(0x7F);
        stream.push_back(uint8_t(rng()));
        stream.push_back(uint8_t(rng()));
        // Durations mostly short, so both table and computed glides appear.
        stream.push_back(uint8_t(rng()));
        // The high byte of the duration, stored with 0x80 flipped: 0x80 to 0x82 stand for 0 to 2,
        // so 0x80 0x81 is a duration of 256.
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
        // Single bytes split every record, and 7 is no multiple of 4, so the cuts wander through
        // the records.
        EXPECT_EQ(decode(stream, 1), whole);
        EXPECT_EQ(decode(stream, 7), whole);
        EXPECT_EQ(decode(stream, 4096), whole);
    }
}

TEST(Decoder, CounterPredictsTheSampleCount) {
    const std::vector<uint8_t> stream = random_stream(7, 200);
    quen::SampleCounter counter;
    counter.feed(stream.data(), stream.size());
    // The counter yields samples, the decoder bytes, hence the factor of two.
    EXPECT_EQ(counter.samples() * 2, decode(stream, 64).size());
}

TEST(Decoder, OneShotWaveFileHasTheTrueSizes) {
    // 0 -> 1000 over 4 samples, then 1000 -> 0 over 5: 4 + 6 samples.
    const std::vector<uint8_t>& stream = worked_examples::kTwoRecords;
    const std::vector<uint8_t> wave = quen::decode_to_wave(stream);
    ASSERT_EQ(wave.size(), 44u + 20u);
    EXPECT_EQ(std::vector<uint8_t>(wave.begin(), wave.begin() + 4), (std::vector<uint8_t>{'R', 'I', 'F', 'F'}));
    // Both sizes are below 256, so each shows in the lowest byte of its little-endian field.
    EXPECT_EQ(wave[4], 56) << "RIFF size: 36 + 20";
    EXPECT_EQ(wave[40], 20) << "data size";
    EXPECT_EQ(test_support::sample_bytes(wave),
              worked_examples::sample_bytes_of(worked_examples::kTwoRecordsSamples));
    EXPECT_EQ(decode(stream, 3), test_support::sample_bytes(wave));
}

// Refuses the block after `accepted` ones and counts the calls.
struct RefusingSink : quen::SampleSink {
    size_t accepted = 1;
    size_t blocks = 0;
    // The refused call is counted too: with `accepted` at 1, the first call compares 0 and passes,
    // the second compares 1 and refuses, leaving `blocks` at 2.
    bool write(quen::SampleBlock) override { return blocks++ < accepted; }
};

TEST(Decoder, StopsWhenTheSinkRefuses) {
    const std::vector<uint8_t> stream = random_stream(11, 300);
    for (unsigned threads : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " helpers");
        RefusingSink sink;
        quen::Decoder decoder(sink, threads);
        // The refusal may surface in either call, so only the combined result is checked; finish()
        // is skipped once feed() has failed.
        EXPECT_FALSE(decoder.feed(stream.data(), stream.size()) && decoder.finish());
        EXPECT_EQ(sink.blocks, 2u) << "no block is offered after a refusal";
        EXPECT_FALSE(decoder.finish());
    }
}

// An exception from the sink leaves feed() or finish() on the caller's
// thread, whatever the number of helpers (with helpers it may be thrown on
// one of theirs), and the decoder takes no more.
TEST(Decoder, SinkExceptionsReachTheCaller) {
    struct ThrowingSink : quen::SampleSink {
        size_t blocks = 0;
        bool write(quen::SampleBlock) override {
            // Incremented before the test, so the throwing call is itself counted.
            if (++blocks == 3) throw std::runtime_error("disk on fire");
            return true;
        }
    };
    const std::vector<uint8_t> stream = random_stream(12, 3000);
    for (unsigned threads : {0u, 1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " helpers");
        ThrowingSink sink;
        quen::Decoder decoder(sink, threads);
        EXPECT_THROW(
            {
                for (size_t i = 0; i < stream.size(); i += 4096)
                    decoder.feed(stream.data() + i, std::min<size_t>(4096, stream.size() - i));
                decoder.finish();
            },
            std::runtime_error);
        // After the exception has been delivered once, later calls return false instead of
        // throwing again.
        EXPECT_FALSE(decoder.feed(stream.data(), 4));
        EXPECT_FALSE(decoder.finish());
        EXPECT_EQ(sink.blocks, 3u);
    }
}

}  // namespace
