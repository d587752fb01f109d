// The record reader on the shared annotated byte fixtures (worked_examples.h):
// stream byte b has the index (b + 128) mod 256, except 0x7F, which has none.
#include <gtest/gtest.h>

#include <algorithm>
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

// The same, taking each whole record free of 0x7F in one step.
std::vector<Segment> read_whole_records(const std::vector<uint8_t>& bytes) {
    quen::RecordReader reader;
    std::vector<Segment> segments;
    auto keep = [&](int p, int a, int d) { segments.push_back({p, a, d}); };
    for (size_t i = 0; i < bytes.size();) {
        const bool whole = !reader.record_pending() && bytes.size() - i >= 4 &&
                           std::count(bytes.begin() + i, bytes.begin() + i + 4, 0x7F) == 0;
        if (whole) {
            reader.take_record(bytes.data() + i, keep);
            i += 4;
        } else {
            reader.take(bytes[i++], keep);
        }
    }
    return segments;
}

TEST(RecordReader, Fixtures) {
    for (const auto& f : worked_examples::kReaderFixtures) {
        SCOPED_TRACE(f.what);
        EXPECT_TRUE(read_all(f.stream) == f.segments);
        EXPECT_TRUE(read_whole_records(f.stream) == f.segments);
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
