// The record reader on the shared annotated byte fixtures (worked_examples.h):
// stream byte b has the index (b + 128) mod 256, except 0x7F, which has none.
#include <gtest/gtest.h>

#include <vector>

#include "record_reader.h"
#include "worked_examples.h"

namespace {

using worked_examples::Segment;

std::vector<Segment> read_all(const std::vector<uint8_t>& bytes) {
    quen::RecordReader reader;
    std::vector<Segment> segments;
    for (uint8_t b : bytes)
        reader.take(b, [&](int p, int a, int d) { segments.push_back({p, a, d}); });
    return segments;
}

TEST(RecordReader, Fixtures) {
    for (const auto& f : worked_examples::kReaderFixtures) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(read_all(f.stream) == f.segments);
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
