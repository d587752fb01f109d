// The record reader on small annotated byte fixtures: stream byte b has the
// index (b + 128) mod 256, except 0x7F, which has none.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "record_reader.h"

namespace {

using Segment = std::tuple<int, int, int>;  // previous level, new level, duration

std::vector<Segment> read_all(const std::vector<uint8_t>& bytes) {
    quen::RecordReader reader;
    std::vector<Segment> segments;
    for (uint8_t b : bytes)
        reader.take(b, [&](int p, int a, int d) { segments.emplace_back(p, a, d); });
    return segments;
}

struct Case {
    const char* why;
    std::vector<uint8_t> bytes;
    std::vector<Segment> segments;
};

TEST(RecordReader, Fixtures) {
    const Case cases[] = {
        {"empty stream", {}, {}},
        {"incomplete record alone", {0x68, 0x83, 0x84}, {}},
        // 0x68 -> 232, 0x83 -> 3: level 3*256+232 = 1000; 0x84 0x80: duration 4.
        {"one record", {0x68, 0x83, 0x84, 0x80}, {{0, 1000, 4}}},
        {"0x7F after byte 1 is skipped", {0x68, 0x7F, 0x83, 0x84, 0x80}, {{0, 1000, 4}}},
        {"0x7F after byte 2 is skipped", {0x68, 0x83, 0x7F, 0x84, 0x80}, {{0, 1000, 4}}},
        {"0x7F after byte 3 is skipped", {0x68, 0x83, 0x84, 0x7F, 0x7F, 0x80}, {{0, 1000, 4}}},
        {"0x7F between records: a stretch with the last duration",
         {0x68, 0x83, 0x84, 0x80, 0x7F, 0x80, 0x80, 0x85, 0x80},
         {{0, 1000, 4}, {1000, 1000, 4}, {1000, 0, 5}}},
        {"two 0x7F after a record: two stretches",
         {0x68, 0x83, 0x84, 0x80, 0x7F, 0x7F}, {{0, 1000, 4}, {1000, 1000, 4}, {1000, 1000, 4}}},
        {"0x7F first: 0 to level 1 over 256 (last index 1, latch 0)", {0x7F}, {{0, 1, 256}}},
        {"0x7F twice first, then a record starting from level 1",
         {0x7F, 0x7F, 0x68, 0x83, 0x84, 0x80}, {{0, 1, 256}, {1, 1, 256}, {1, 1000, 4}}},
        {"duration bytes 0x80 0x80: duration 0", {0x74, 0x81, 0x80, 0x80}, {{0, 500, 0}}},
        {"0x7E is index 254: largest level and duration", {0x7E, 0x7E, 0x7E, 0x7E}, {{0, 65278, 65278}}},
        // 0x00 -> 128, 0xFF -> 127, 0x01 -> 129: level 127*256+128, duration 254*256+129.
        {"top-bit flip both ways", {0x00, 0xFF, 0x01, 0x7E}, {{0, 32640, 65153}}},
        {"incomplete last record dropped",
         {0x68, 0x83, 0x84, 0x80, 0x80, 0x80, 0x85}, {{0, 1000, 4}}},
        {"levels chain from record to record",
         {0x68, 0x83, 0x84, 0x80, 0x74, 0x81, 0x82, 0x80}, {{0, 1000, 4}, {1000, 500, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_all(c.bytes), c.segments);
    }
}

TEST(RecordReader, PendingRecord) {
    quen::RecordReader reader;
    auto ignore = [](int, int, int) {};
    EXPECT_FALSE(reader.record_pending());
    reader.take(0x68, ignore);
    EXPECT_TRUE(reader.record_pending());
    for (uint8_t b : {0x83, 0x84, 0x80}) reader.take(b, ignore);
    EXPECT_FALSE(reader.record_pending());
}

}  // namespace
