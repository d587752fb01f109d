// The naive decoder checked against the format's worked examples, the glide
// table's published check rows and hand-made byte fixtures. Every expected
// value here was worked out independently, never taken from running the code.
#include "naive_quen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "stream_builder.h"
#include "scratch_folder.h"

using stream_builder::append_record;
using stream_builder::byte_of_index;
using stream_builder::records;

namespace {

// ------------------------------------------------------------ glide shape

struct GlideExample {
    int32_t previous_level;
    int32_t new_level;
    int32_t duration;
    std::vector<int32_t> samples;
    const char* why;
};

TEST(NaiveGlide, WorkedExamples) {
    const GlideExample examples[] = {
        {0, 1000, 2, {183, 816}, "one sample per half, both at position 1"},
        {0, 1000, 4, {67, 183, 816, 932}, "rising, even"},
        {0, 1000, 5, {67, 183, 816, 932, 975}, "rising, odd: second half n + 1"},
        {1000, 0, 3, {816, 183, 67, 24}, "falling, odd: D + 1 samples"},
        {1000, 0, 4, {932, 816, 183, 67}, "falling, even"},
        {1000, 0, 5, {932, 816, 183, 67, 24, 9}, "falling, odd: second half n + 2"},
        {0, 1000, 11, {3, 9, 24, 67, 183, 816, 932, 975, 990, 996, 998},
         "last duration of row 1; ends short of the new level"},
        {1000, 0, 11, {996, 990, 975, 932, 816, 183, 67, 24, 9, 3, 1, 0},
         "falling odd reads row 1 up to column 7"},
        {0, 1000, 12, {67, 94, 131, 183, 256, 358, 641, 743, 816, 868, 905, 932},
         "tau 2.04 selects row 3"},
        {500, 500, 3, {500, 500, 500}, "equal levels rise with half-distance 0"},
        {300, 200, 0, {200}, "duration 0: the new level once"},
        {300, 200, 1, {200}, "duration 1: the new level once"},
        {0, 50000, 2, {9196, 40803}, "extended arithmetic: double would give 9197"},
        {50000, 0, 2, {40803, 9196}, "extended arithmetic, falling"},
    };
    for (const GlideExample& e : examples) {
        SCOPED_TRACE(testing::Message() << e.previous_level << " -> " << e.new_level
                                        << " over " << e.duration << ": " << e.why);
        EXPECT_EQ(naive_render_segment(e.previous_level, e.new_level, e.duration), e.samples);
    }
}

TEST(NaiveGlide, ComputedFactorsForDuration106) {
    // tau = 18.02, ceiling 19: the first duration that uses the exponential.
    std::vector<int32_t> samples = naive_render_segment(0, 1000, 106);
    ASSERT_EQ(samples.size(), 106u);
    EXPECT_EQ(std::vector<int32_t>(samples.begin(), samples.begin() + 4),
              (std::vector<int32_t>{26, 27, 29, 31}));
    EXPECT_EQ(std::vector<int32_t>(samples.end() - 4, samples.end()),
              (std::vector<int32_t>{968, 970, 972, 973}));
}

struct TimeConstantCase {
    int32_t duration;
    double tau;
    int row;
    const char* why;
};

TEST(NaiveGlide, TimeConstantAndRow) {
    const TimeConstantCase cases[] = {
        {2, 1.0, 1, "0.34 is below 2.0, so 1.0"},
        {11, 1.0, 1, "1.87 is still below 2.0"},
        {12, 2.04, 3, "first duration past 2.0: row 3, row 2 is skipped"},
        {100, 17.0, 17, "0.17 x 100 is exactly 17.0 in double: row 17, not 18"},
        {105, 17.85, 18, "the last duration with a table row"},
        {106, 18.02, 19, "the first duration with computed factors"},
    };
    for (const TimeConstantCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << ": " << c.why);
        EXPECT_EQ(naive_time_constant(c.duration), c.tau);
        EXPECT_EQ(naive_glide_row(c.duration), c.row);
    }
}

TEST(NaiveGlide, DurationsSelectTheListedRows) {
    struct Range {
        int row, first, last;
    };
    // Rows 0 and 2 are never selected; durations 0 and 1 read no row.
    const Range ranges[] = {{1, 2, 11},    {3, 12, 17},   {4, 18, 23},   {5, 24, 29},
                            {6, 30, 35},   {7, 36, 41},   {8, 42, 47},   {9, 48, 52},
                            {10, 53, 58},  {11, 59, 64},  {12, 65, 70},  {13, 71, 76},
                            {14, 77, 82},  {15, 83, 88},  {16, 89, 94},  {17, 95, 100},
                            {18, 101, 105}};
    for (const Range& r : ranges) {
        for (int d = r.first; d <= r.last; ++d) {
            SCOPED_TRACE(testing::Message() << "duration " << d);
            EXPECT_EQ(naive_glide_row(d), r.row);
        }
    }
}

// Properties of every glide: sample count by case, bounds and monotony.
TEST(NaiveGlide, CountBoundsAndMonotonyOverManyDurations) {
    const std::pair<int32_t, int32_t> level_pairs[] = {
        {0, 1000}, {1000, 0}, {0, 65278}, {65278, 0}, {12345, 12346}, {40000, 39999},
        {777, 777}, {1, 0}, {30000, 50001},
    };
    std::vector<int32_t> durations;
    for (int32_t d = 0; d <= 260; ++d) durations.push_back(d);
    for (int32_t d : {1001, 1002, 4999, 65277, 65278}) durations.push_back(d);

    for (auto [p, a] : level_pairs) {
        for (int32_t d : durations) {
            SCOPED_TRACE(testing::Message() << p << " -> " << a << " over " << d);
            std::vector<int32_t> s = naive_render_segment(p, a, d);
            size_t expected_count = d <= 1 ? 1 : (a < p && d % 2 == 1) ? d + 1 : d;
            ASSERT_EQ(s.size(), expected_count);
            int32_t low = std::min(p, a), high = std::max(p, a);
            for (size_t i = 0; i < s.size(); ++i) {
                ASSERT_GE(s[i], low) << "sample " << i;
                ASSERT_LE(s[i], high) << "sample " << i;
                if (i == 0) continue;
                if (a >= p) {
                    ASSERT_GE(s[i], s[i - 1]) << "rising, sample " << i;
                } else {
                    ASSERT_LE(s[i], s[i - 1]) << "falling, sample " << i;
                }
            }
        }
    }
}

// ------------------------------------------------------------ glide table

class NaiveGlideTableTest : public testing::Test {
protected:
    void SetUp() override { naive_build_glide_table(table); }
    NaiveGlideTable table;
};

TEST_F(NaiveGlideTableTest, Row1) {
    const double row1[] = {0.63212, 0.63212, 0.864665, 0.95021,   0.981684,  0.993262,
                           0.99752, 0.999088, 0.999664, 0.9998765, 0.9999546, 1.0};
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(testing::Message() << "column " << k);
        EXPECT_EQ(table[1][k], row1[k]);
    }
    for (int k = 12; k < kNaiveGlideColumns; ++k) EXPECT_EQ(table[1][k], 0.0) << "column " << k;
}

TEST_F(NaiveGlideTableTest, Row3) {
    const double row3[] = {0.28347, 0.28347, 0.48658, 0.63212, 0.7364,  0.81112, 0.86466, 0.90303,
                           0.93052, 0.95021, 0.96433, 0.97444, 0.98168, 0.98688, 0.9906,  0.99326,
                           0.99517, 0.99654, 0.99752, 0.99822, 0.99873, 0.99909, 0.99935, 0.99953,
                           0.99966, 0.99976, 0.99983, 1.0,     1.0};
    for (int k = 0; k <= 28; ++k) {
        SCOPED_TRACE(testing::Message() << "column " << k);
        EXPECT_EQ(table[3][k], row3[k]);
    }
    for (int k = 29; k < kNaiveGlideColumns; ++k) EXPECT_EQ(table[3][k], 0.0) << "column " << k;
}

TEST_F(NaiveGlideTableTest, Row18StartAndRuns) {
    const double start[] = {0.05404, 0.05404, 0.10516, 0.15352, 0.19926, 0.24253, 0.28347};
    for (int k = 0; k <= 6; ++k) EXPECT_EQ(table[18][k], start[k]) << "column " << k;

    struct Run {
        int first, last;
        double value;
    };
    const Run runs[] = {{177, 180, 0.99995}, {181, 184, 0.99996}, {185, 190, 0.99997},
                        {191, 191, 0.99998}, {192, 192, 1.0},     {193, 195, 0.0}};
    for (const Run& r : runs) {
        for (int k = r.first; k <= r.last; ++k) EXPECT_EQ(table[18][k], r.value) << "column " << k;
    }
}

TEST_F(NaiveGlideTableTest, ListedExceptions) {
    struct Entry {
        int row, column;
        double value;
    };
    const Entry entries[] = {
        {1, 2, 0.864665}, {1, 4, 0.981684},   {1, 5, 0.993262},   {1, 7, 0.999088},
        {1, 8, 0.999664}, {1, 9, 0.9998765},  {1, 10, 0.9999546}, {2, 5, 0.91791},
        {2, 13, 0.99849}, {2, 18, 0.9999},    {2, 19, 0.9999},    {2, 20, 1.0},
        {2, 21, 1.0},     {2, 22, 1.0},       {3, 27, 1.0},       {4, 45, 1.0},
        {4, 46, 1.0},     {2, 23, 0.0},       {4, 47, 0.0},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(testing::Message() << "row " << e.row << " column " << e.column);
        EXPECT_EQ(table[e.row][e.column], e.value);
    }
}

TEST_F(NaiveGlideTableTest, ShapeOfEveryRow) {
    // Row 0 is all zero; rows 1..18 are filled up to the end column, which
    // holds 1.0, with column 0 equal to column 1 and zeros after the end.
    const int end_column[] = {0,  11, 22, 28,  46,  50,  50,  56,  63, 69,
                              76, 87, 101, 119, 132, 154, 166, 178, 192};
    int non_zero = 0;
    for (int r = 0; r < kNaiveGlideRows; ++r) {
        for (int k = 0; k < kNaiveGlideColumns; ++k) {
            if (table[r][k] != 0.0) ++non_zero;
        }
    }
    EXPECT_EQ(non_zero, 1618);
    for (int k = 0; k < kNaiveGlideColumns; ++k) EXPECT_EQ(table[0][k], 0.0);
    for (int r = 1; r <= 18; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        EXPECT_EQ(table[r][0], table[r][1]);
        EXPECT_EQ(table[r][end_column[r]], 1.0);
        for (int k = 1; k <= end_column[r]; ++k) {
            EXPECT_GT(table[r][k], 0.0) << "column " << k;
            EXPECT_LE(table[r][k], 1.0) << "column " << k;
            if (k > 1) {
                EXPECT_GE(table[r][k], table[r][k - 1]) << "column " << k;
            }
        }
        for (int k = end_column[r] + 1; k < kNaiveGlideColumns; ++k) {
            EXPECT_EQ(table[r][k], 0.0) << "column " << k;
        }
    }
}

TEST_F(NaiveGlideTableTest, ColumnsReadByGlidesAreWithinHalfAStepOfTheFormula) {
    // Each row's longest duration reads columns up to duration / 2 + 2.
    const int last_duration[] = {0, 11, 0, 17, 23, 29, 35, 41, 47, 52,
                                 58, 64, 70, 76, 82, 88, 94, 100, 105};
    for (int r = 1; r <= 18; ++r) {
        if (last_duration[r] == 0) continue;  // row 2 is never read
        for (int k = 1; k <= last_duration[r] / 2 + 2; ++k) {
            double exact = 1.0 - std::exp(-double(k) / r);
            EXPECT_LE(std::fabs(table[r][k] - exact), 0.0000050001)
                << "row " << r << " column " << k;
        }
    }
}

// ------------------------------------------------- byte map, sample writer

TEST(NaiveByteMap, MapAndIndex) {
    EXPECT_EQ(naive_map_byte(0), 0x80);
    EXPECT_EQ(naive_map_byte(127), 0xFF);
    EXPECT_EQ(naive_map_byte(128), 0x00);
    EXPECT_EQ(naive_map_byte(255), 0x7F);
    EXPECT_EQ(naive_index_of_byte(0x7F), -1) << "position 255 is outside the search";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x7F) continue;
        EXPECT_EQ(naive_index_of_byte(uint8_t(b)), (b + 128) % 256) << "byte " << b;
    }
}

TEST(NaiveSampleWriter, LowPartFirstWithTopBitsFlipped) {
    struct Case {
        int32_t q;
        uint8_t low, high;
    };
    const Case cases[] = {
        {0, 0x80, 0x80}, {32768, 0x80, 0x00}, {65278, 0x7E, 0x7E},
        {0x1234, 0x34 ^ 0x80, 0x12 ^ 0x80}, {65535, 0x7F, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Q = " << c.q);
        std::vector<uint8_t> out;
        naive_write_sample(c.q, out);
        EXPECT_EQ(out, (std::vector<uint8_t>{c.low, c.high}));
    }
}

// ----------------------------------------------------------- record reader

struct ReaderFixture {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<NaiveSegment> segments;
};

TEST(NaiveRecordReader, Fixtures) {
    // Record bytes: level 1000 = 0x03E8 -> index bytes E8 03 -> stream 68 83;
    // duration 4 -> 84 80; level 0 -> 80 80; duration 5 -> 85 80.
    const ReaderFixture fixtures[] = {
        {"empty stream", {}, {}},
        {"three bytes: incomplete record dropped", {0x68, 0x83, 0x84}, {}},
        {"one record", {0x68, 0x83, 0x84, 0x80}, {{0, 1000, 4}}},
        {"highest level and duration: indices 254",
         {0x7E, 0x7E, 0x7E, 0x7E},
         {{0, 65278, 65278}}},
        {"all 0x80: level 0, duration 0", {0x80, 0x80, 0x80, 0x80}, {{0, 0, 0}}},
        {"0x7F after the 1st byte is skipped", {0x68, 0x7F, 0x83, 0x84, 0x80}, {{0, 1000, 4}}},
        {"0x7F after the 2nd byte is skipped", {0x68, 0x83, 0x7F, 0x84, 0x80}, {{0, 1000, 4}}},
        {"0x7F after the 3rd byte is skipped", {0x68, 0x83, 0x84, 0x7F, 0x80}, {{0, 1000, 4}}},
        {"several 0x7F inside a record",
         {0x68, 0x7F, 0x7F, 0x83, 0x7F, 0x84, 0x7F, 0x80},
         {{0, 1000, 4}}},
        {"0x7F between records: a stretch with the last duration",
         {0x68, 0x83, 0x84, 0x80, /**/ 0x7F, /**/ 0x80, 0x80, 0x85, 0x80},
         {{0, 1000, 4}, {1000, 1000, 4}, {1000, 0, 5}}},
        {"two 0x7F after the last record: two stretches",
         {0x68, 0x83, 0x84, 0x80, /**/ 0x7F, 0x7F},
         {{0, 1000, 4}, {1000, 1000, 4}, {1000, 1000, 4}}},
        {"0x7F first: 0 -> 1 with duration 256 (fresh latch)", {0x7F}, {{0, 1, 256}}},
        {"0x7F 0x7F then a record: the record glides from level 1",
         {0x7F, 0x7F, /**/ 0x68, 0x83, 0x84, 0x80},
         {{0, 1, 256}, {1, 1, 256}, {1, 1000, 4}}},
        {"0x7F after an incomplete trailing record does nothing",
         {0x68, 0x83, 0x84, 0x80, /**/ 0x80, 0x80, 0x7F},
         {{0, 1000, 4}}},
        {"duration high comes from the 4th byte, low from the 3rd",
         {0x80, 0x80, 0x81, 0x82},  // level 0, duration 2 x 256 + 1
         {{0, 0, 513}}},
    };
    for (const ReaderFixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        std::vector<NaiveSegment> got = naive_read_segments(f.stream);
        ASSERT_EQ(got.size(), f.segments.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "segment " << i);
            EXPECT_EQ(got[i].previous_level, f.segments[i].previous_level);
            EXPECT_EQ(got[i].new_level, f.segments[i].new_level);
            EXPECT_EQ(got[i].duration, f.segments[i].duration);
        }
    }
}

TEST(NaiveRecordReader, EveryConversionStartsAfresh) {
    // A first stream leaves duration-low index 5 behind; a second stream that
    // begins with 0x7F still renders 0 -> 1 over 256, not 256 + 5.
    std::vector<uint8_t> first = records({{1000, 5}});
    ASSERT_EQ(naive_read_segments(first).size(), 1u);
    std::vector<NaiveSegment> second = naive_read_segments({0x7F});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (NaiveSegment{0, 1, 256}));
    EXPECT_EQ(naive_decode_samples({0x7F}), naive_decode_samples({0x7F}));
}

// ------------------------------------------------------------ whole decode

TEST(NaiveDecode, SamplesOfTwoRecords) {
    // 0 -> 1000 over 4, then 1000 -> 0 over 5 (falling odd: 6 samples).
    const int32_t expected_samples[] = {67, 183, 816, 932, 932, 816, 183, 67, 24, 9};
    std::vector<uint8_t> expected;
    for (int32_t q : expected_samples) {
        expected.push_back(uint8_t((q & 0xFF) ^ 0x80));
        expected.push_back(uint8_t((q >> 8) ^ 0x80));
    }
    EXPECT_EQ(naive_decode_samples(records({{1000, 4}, {0, 5}})), expected);
}

TEST(NaiveDecode, DurationZeroEchoesTheLevelBytes) {
    // A single-sample segment is written as the very two bytes carrying its
    // level. (Levels with a part 255, such as 255 itself, cannot be carried.)
    for (int level : {0, 1, 254, 256, 32768, 65277, 65278}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        std::vector<uint8_t> stream = records({{level, 0}});
        EXPECT_EQ(naive_decode_samples(stream),
                  (std::vector<uint8_t>{stream[0], stream[1]}));
    }
}

TEST(NaiveDecode, ZeroAndConstantStretches) {
    // Equal levels: every sample equals the level, D samples for D >= 2.
    std::vector<uint8_t> stream = records({{0, 0}, {0, 300}});
    std::vector<uint8_t> samples = naive_decode_samples(stream);
    ASSERT_EQ(samples.size(), 2u * 301);
    for (uint8_t b : samples) ASSERT_EQ(b, 0x80);
}

// ------------------------------------------------------------- wave header

TEST(NaiveWaveHeader, EmptyStreamGivesTheBareHeader) {
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F',  //
        36, 0, 0, 0,         // RIFF size: data size + 36
        'W', 'A', 'V', 'E',  //
        'f', 'm', 't', ' ',  //
        16, 0, 0, 0,         // format chunk size
        1, 0,                // PCM
        1, 0,                // mono
        0x44, 0xAC, 0, 0,    // 44100 samples per second
        0x88, 0x58, 1, 0,    // 88200 bytes per second
        2, 0,                // block alignment
        16, 0,               // bits per sample
        'd', 'a', 't', 'a',  //
        0, 0, 0, 0,          // data size
    };
    EXPECT_EQ(naive_wave_file({}), expected);
    EXPECT_EQ(naive_wave_file({0x68, 0x83, 0x84}), expected) << "incomplete record";
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

TEST(NaiveWaveHeader, TrueSizesAndTheClampAtThe32BitLimit) {
    struct Case {
        uint64_t samples;
        uint32_t riff_size, data_size;
        const char* why;
    };
    const Case cases[] = {
        {3, 42, 6, "small file"},
        {8289792, 16579620, 16579584, "the old fixed sizes, now for their true length"},
        {2147483629, 0xFFFFFFFE, 0xFFFFFFDA, "largest count whose RIFF size fits"},
        {2147483630, 0xFFFFFFFF, 0xFFFFFFFF, "RIFF size 2^32: both fields clamp"},
        {uint64_t(1) << 40, 0xFFFFFFFF, 0xFFFFFFFF, "far beyond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> header = naive_wave_header(c.samples);
        ASSERT_EQ(header.size(), 44u);
        EXPECT_EQ(le32(header, 4), c.riff_size);
        EXPECT_EQ(le32(header, 40), c.data_size);
        EXPECT_EQ(le32(header, 24), 44100u);
    }
}

TEST(NaiveWaveFile, HeaderDeclaresTheSamplesThatFollow) {
    std::vector<uint8_t> file = naive_wave_file(records({{1000, 5}, {0, 5}}));
    ASSERT_EQ(file.size(), 44u + 2 * (5 + 6));
    EXPECT_EQ(le32(file, 40), 2u * 11);
    EXPECT_EQ(le32(file, 4), 2u * 11 + 36);
}

// --------------------------------------------------------------- file edge

class NaiveConvertFileTest : public ScratchFolderTest {};

TEST_F(NaiveConvertFileTest, WritesTheSameFileAsTheInMemoryDecode) {
    std::vector<uint8_t> stream = records({{1000, 4}, {0, 5}, {65278, 300}});
    stream.push_back(0x7F);  // one more stretch
    write_file(dir + "in.quen", stream);
    ASSERT_EQ(naive_convert_file((dir + "in.quen").c_str(), (dir + "out.wav").c_str()), 0);
    std::vector<uint8_t> file = read_file(dir + "out.wav");
    EXPECT_EQ(file, naive_wave_file(stream));
    EXPECT_EQ(file.size(), 44u + 2 * (4 + 6 + 300 + 300));
}

TEST_F(NaiveConvertFileTest, EmptyInputGivesTheBareHeader) {
    write_file(dir + "in.quen", {});
    ASSERT_EQ(naive_convert_file((dir + "in.quen").c_str(), (dir + "out.wav").c_str()), 0);
    EXPECT_EQ(read_file(dir + "out.wav"), naive_wave_header(0));
}

TEST_F(NaiveConvertFileTest, ReportsEveryKindOfFailure) {
    write_file(dir + "in.quen", records({{1000, 4}}));
    const std::string good_in = dir + "in.quen", good_out = dir + "out.wav";
    struct Case {
        std::string in, out;
        const char* why;
    };
    const Case cases[] = {
        {dir + "missing.quen", good_out, "input cannot be opened"},
        {good_in, dir + "no/such/dir.wav", "output cannot be opened"},
        {dir, good_out, "reading a directory fails"},
        {good_in, "/dev/full", "writes fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NE(naive_convert_file(c.in.c_str(), c.out.c_str()), 0);
    }
}

}  // namespace
