#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "records.h"

namespace quen::tools {
namespace {

// Stream bytes are the index with its top bit flipped: index 0 is 0x80,
// 127 is 0xFF, 128 is 0x00, 254 is 0x7E.
TEST(Records, EncodeLevelLowHighThenDurationLowHigh) {
    struct Case {
        Segment segment;
        Record bytes;
    };
    const Case cases[] = {
        // 33768 = 0x83E8: low 0xE8 -> 0x68, high 0x83 -> 0x03; 50 = 0x0032: 0x32 -> 0xB2, 0 -> 0x80
        {{32768 + 1000, 50}, {0x68, 0x03, 0xB2, 0x80}},
        // 31768 = 0x7C18: low 0x18 -> 0x98, high 0x7C -> 0xFC
        {{32768 - 1000, 50}, {0x98, 0xFC, 0xB2, 0x80}},
        // 32768 = 0x8000, the centre
        {{32768, 2}, {0x80, 0x00, 0x82, 0x80}},
        {{0, 0}, {0x80, 0x80, 0x80, 0x80}},
        // 65278 = 0xFEFE, the largest storable value
        {{65278, 65278}, {0x7E, 0x7E, 0x7E, 0x7E}},
        // 254 = 0x00FE; 256 = 0x0100
        {{254, 256}, {0x7E, 0x80, 0x80, 0x81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.segment.level << " duration " << c.segment.duration);
        EXPECT_EQ(encode_record(c.segment), c.bytes);
    }
}

TEST(Records, RefuseValuesWithAByteOf255) {
    // 255 = 0x00FF, 32767 = 0x7FFF, 511 = 0x01FF: low byte 255;
    // 65279 = 0xFEFF: low 255; 65280 = 0xFF00 and up: high 255.
    const int bad_values[] = {-1, 255, 511, 32767, 65279, 65280, 65535, 65536};
    for (int value : bad_values) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(storable(value));
        EXPECT_THROW(encode_record({value, 10}), std::invalid_argument);
        EXPECT_THROW(encode_record({32768, value}), std::invalid_argument);
    }
    EXPECT_THROW(stream_byte(255), std::invalid_argument);
}

TEST(Records, StorableValuesNeverProduce0x7F) {
    // Naive cross-check over every 16-bit value: a value is storable exactly
    // when neither of its bytes is 255, and then its bytes avoid 0x7F.
    for (int value = 0; value <= 65535; ++value) {
        const bool expected = (value % 256) != 255 && (value / 256) != 255;
        ASSERT_EQ(storable(value), expected) << value;
        if (!expected) continue;
        const Record record = encode_record({value, value});
        ASSERT_EQ(std::count(record.begin(), record.end(), 0x7F), 0) << value;
    }
}

TEST(TonePeriod, AmplitudeThousandOverHundredSamples) {
    std::vector<Segment> segments;
    append_tone_period(segments, 1000, 100);
    const std::vector<uint8_t> expected = {
        0x68, 0x03, 0xB2, 0x80,  // up to 33768 over 50 samples
        0x98, 0xFC, 0xB2, 0x80,  // down to 31768 over 50 samples
    };
    EXPECT_EQ(encode_stream(segments), expected);
}

TEST(TonePeriod, HalvesAddUpWithAnEvenFallingHalf) {
    struct Case {
        int period;
        int rising;
        int falling;
    };
    const Case hand_cases[] = {{4, 2, 2}, {5, 3, 2}, {7, 3, 4}, {100, 50, 50}, {101, 51, 50}, {103, 51, 52}, {209, 105, 104}};
    for (const Case& c : hand_cases) {
        SCOPED_TRACE(c.period);
        std::vector<Segment> segments;
        append_tone_period(segments, 500, c.period);
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[0], (Segment{33268, c.rising}));
        EXPECT_EQ(segments[1], (Segment{32268, c.falling}));
    }
    for (int period = kShortestPeriod; period <= kLongestPeriod; ++period) {
        SCOPED_TRACE(period);
        std::vector<Segment> segments;
        append_tone_period(segments, 2000, period);
        const int rising = segments[0].duration;
        const int falling = segments[1].duration;
        EXPECT_EQ(falling % 2, 0);
        EXPECT_EQ(rising + falling, period);
        EXPECT_LE(std::abs(rising - falling), 2);
        EXPECT_GE(std::min(rising, falling), 2);
        EXPECT_LE(std::max(rising, falling), 105);
    }
}

TEST(TonePeriod, RefusesWhatCannotBeStoredOrPlayed) {
    std::vector<Segment> segments;
    EXPECT_THROW(append_tone_period(segments, 1000, 3), std::invalid_argument);
    EXPECT_THROW(append_tone_period(segments, 1000, 210), std::invalid_argument);
    EXPECT_THROW(append_tone_period(segments, 255, 100), std::invalid_argument);  // 33023 = 0x80FF
    EXPECT_THROW(append_tone_period(segments, 1, 100), std::invalid_argument);    // 32767 = 0x7FFF
    EXPECT_THROW(append_tone_period(segments, -5, 100), std::invalid_argument);
    EXPECT_TRUE(segments.empty());
}

TEST(StorableAmplitude, StepsDownPastUnstorableLevels) {
    struct Case {
        int asked;
        int given;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 2}, {255, 254}, {256, 256}, {257, 256}, {1000, 1000}, {32510, 32510}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(storable_amplitude(c.asked), c.given);
    }
    EXPECT_THROW(storable_amplitude(32511), std::invalid_argument);  // 65279 is past the largest level
    for (int asked = 0; asked <= 32510; ++asked) {
        const int given = storable_amplitude(asked);
        ASSERT_LE(given, asked);
        ASSERT_GE(given, asked - 1) << asked;
        std::vector<Segment> segments;
        append_tone_period(segments, given, 100);  // throws if a level could not be stored
    }
}

TEST(Silence, SplitsIntoStorableDurations) {
    struct Case {
        int64_t samples;
        std::vector<int> durations;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {254, {254}},
        {255, {254, 1}},  // 255 itself cannot be stored
        {65278, {65278}},
        {65279, {65278, 1}},
        {65278 + 255, {65278, 254, 1}},
        {2 * 65278, {65278, 65278}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<Segment> segments{{32768, 10}};
        append_silence(segments, c.samples);
        std::vector<int> durations;
        for (size_t i = 1; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].level, 32768);
            durations.push_back(segments[i].duration);
        }
        EXPECT_EQ(durations, c.durations);
    }
}

TEST(Silence, AfterAHighLevelAvoidsAnOddFallingGlide) {
    // Falling from 40000 to the centre over 7 would render 8 samples.
    std::vector<Segment> segments{{40000, 10}};
    append_silence(segments, 7);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1], (Segment{32768, 6}));
    EXPECT_EQ(segments[2], (Segment{32768, 1}));
    EXPECT_EQ(rendered_samples(segments), 10 + 7);
}

TEST(RenderedSamples, FollowTheDecodersCountingRules) {
    // From level 0: rising over 5 gives 5; falling over 5 gives 6;
    // falling over 4 gives 4; duration 1 and duration 0 give one sample each;
    // equal levels count as rising, so 3 gives 3.
    const std::vector<Segment> segments = {{1000, 5}, {0, 5}, {1000, 2}, {0, 4}, {0, 1}, {300, 0}, {300, 3}};
    EXPECT_EQ(rendered_samples(segments), 5 + 6 + 2 + 4 + 1 + 1 + 3);
    EXPECT_EQ(total_duration(segments), 5 + 5 + 2 + 4 + 1 + 0 + 3);
}

}  // namespace
}  // namespace quen::tools
