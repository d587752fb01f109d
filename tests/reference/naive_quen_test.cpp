// The naive decoder checked against the format's worked examples, the glide
// table's published check rows and hand-made byte fixtures (the shared rows
// of worked_examples.h, which the real decoder's tests run too). Every
// expected value was worked out independently, never taken from running the
// code.
#include "naive_quen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "scratch_folder.h"
#include "stream_builder.h"
#include "worked_examples.h"

using stream_builder::append_record;
using stream_builder::byte_of_index;
using stream_builder::records;

namespace {

// ------------------------------------------------------------ glide shape

TEST(NaiveGlide, WorkedExamples) {
    for (const auto& e : worked_examples::kGlides) {
        SCOPED_TRACE(testing::Message() << e.previous_level << " -> " << e.new_level
                                        << " over " << e.duration << ": " << e.why);
        // The renderer returns int32_t samples while the tables hold int, so the result is copied
        // into a vector of the expected type before the two are compared element by element.
        const std::vector<int32_t> samples = naive_render_segment(e.previous_level, e.new_level, e.duration);
        EXPECT_EQ(std::vector<int>(samples.begin(), samples.end()), e.samples);
    }
}

TEST(NaiveGlide, ComputedFactorsForDuration106) {
    // tau = 18.02, ceiling 19: the first duration that uses the exponential.
    std::vector<int32_t> samples = naive_render_segment(0, 1000, 106);
    // The count is asserted first because the next lines form iterators four from either end. With
    // fewer than four samples those would be out of range.
    ASSERT_EQ(samples.size(), 106u);
    EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 4), worked_examples::kComputed106First);
    EXPECT_EQ(std::vector<int>(samples.end() - 4, samples.end()), worked_examples::kComputed106Last);
}

TEST(NaiveGlide, TimeConstantAndRow) {
    for (const auto& c : worked_examples::kTimeConstants) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << ": " << c.why);
        // The comparison is exact, with no tolerance. The row comes from the ceiling of tau, so a
        // last-bit difference next to a whole number could select another row.
        EXPECT_EQ(naive_time_constant(c.duration), c.tau);
        EXPECT_EQ(naive_glide_row(c.duration), c.row);
    }
}

TEST(NaiveGlide, DurationsSelectTheListedRows) {
    for (const auto& r : worked_examples::kRowRanges) {
        // Both ends of a range are included, because the edges are where the row changes: 17 x
        // 0.17 = 2.89 rounds up to row 3, while 18 x 0.17 = 3.06 rounds up to row 4.
        for (int d = r.first; d <= r.last; ++d) {
            SCOPED_TRACE(testing::Message() << "duration " << d);
            EXPECT_EQ(naive_glide_row(d), r.row);
        }
    }
}

// Properties of every glide: sample count by case, bounds and monotony.
TEST(NaiveGlide, CountBoundsAndMonotonyOverManyDurations) {
    // The pairs go up and down, over the full range and over a single step, where rounding has
    // just two whole values to choose from. The equal pair leaves one permitted value, so its
    // bounds check requires each sample to be 777.
    const std::pair<int32_t, int32_t> level_pairs[] = {
        {0, 1000}, {1000, 0}, {0, 65278}, {65278, 0}, {12345, 12346}, {40000, 39999},
        {777, 777}, {1, 0}, {30000, 50001},
    };
    std::vector<int32_t> durations;
    // The unbroken run takes in the one-sample durations 0 and 1, both parities, the change from
    // table rows to computed factors between 105 and 106, and the step of the duration's low part
    // from 255 to 256.
    for (int32_t d = 0; d <= 260; ++d) durations.push_back(d);
    for (int32_t d : {1001, 1002, 4999, 65277, 65278}) durations.push_back(d);

    for (auto [p, a] : level_pairs) {
        for (int32_t d : durations) {
            SCOPED_TRACE(testing::Message() << p << " -> " << a << " over " << d);
            std::vector<int32_t> s = naive_render_segment(p, a, d);
            // A falling glide of odd duration has one extra sample: 1000 -> 0 over 5 gives 6,
            // while 0 -> 1000 over 5 gives 5. The test for d <= 1 must come first, since a falling
            // glide of duration 1 is odd too but has one sample. Equal levels do not count as
            // falling.
            size_t expected_count = d <= 1 ? 1 : (a < p && d % 2 == 1) ? d + 1 : d;
            ASSERT_EQ(s.size(), expected_count);
            int32_t low = std::min(p, a), high = std::max(p, a);
            for (size_t i = 0; i < s.size(); ++i) {
                ASSERT_GE(s[i], low) << "sample " << i;
                ASSERT_LE(s[i], high) << "sample " << i;
                // The first sample has no predecessor, and i - 1 would wrap around because i is
                // unsigned.
                if (i == 0) continue;
                // Equal levels take this branch. Neighbours may be equal in either direction,
                // since a long glide between close levels has to repeat values.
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
    // The test framework makes a new fixture object for each test, so each one checks a freshly
    // built table and cannot be affected by another test.
    void SetUp() override { naive_build_glide_table(table); }
    NaiveGlideTable table;
};

TEST_F(NaiveGlideTableTest, CheckRows) {
    using namespace worked_examples;
    struct Prefix {
        int row;
        const std::vector<double>& values;
    };
    for (const Prefix& prefix : {Prefix{1, kRow1}, Prefix{3, kRow3}, Prefix{18, kRow18Start}}) {
        for (size_t k = 0; k < prefix.values.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "row " << prefix.row << " column " << k);
            // Entries must be the very doubles that the listed decimals denote. A table computed
            // from the formula without rounding to five decimals would fail here, although it
            // passes the half-step check further down.
            EXPECT_EQ(table[prefix.row][k], prefix.values[k]);
        }
    }
    for (const ColumnRun& r : kRow18Runs) {
        for (int k = r.first; k <= r.last; ++k) EXPECT_EQ(table[18][k], r.value) << "column " << k;
    }
}

TEST_F(NaiveGlideTableTest, ListedExceptions) {
    for (const auto& e : worked_examples::kListedExceptions) {
        SCOPED_TRACE(testing::Message() << "row " << e.row << " column " << e.column);
        EXPECT_EQ(table[e.row][e.column], e.value);
    }
}

TEST_F(NaiveGlideTableTest, ShapeOfEveryRow) {
    // Row 0 is all zero; rows 1..18 are filled up to the end column, which
    // holds 1.0, with column 0 equal to column 1 and zeros after the end.
    const int* end_column = worked_examples::kEndColumn;
    // Counting over the whole table also catches a stray entry in a place where the row checks
    // below would not name it, and an entry that was left unfilled.
    int non_zero = 0;
    for (int r = 0; r < kNaiveGlideRows; ++r) {
        for (int k = 0; k < kNaiveGlideColumns; ++k) {
            if (table[r][k] != 0.0) ++non_zero;
        }
    }
    EXPECT_EQ(non_zero, worked_examples::kNonZeroEntries);
    for (int k = 0; k < kNaiveGlideColumns; ++k) EXPECT_EQ(table[0][k], 0.0);
    for (int r = 1; r <= 18; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        EXPECT_EQ(table[r][0], table[r][1]);
        EXPECT_EQ(table[r][end_column[r]], 1.0);
        for (int k = 1; k <= end_column[r]; ++k) {
            EXPECT_GT(table[r][k], 0.0) << "column " << k;
            EXPECT_LE(table[r][k], 1.0) << "column " << k;
            // Column 1 has nothing to be compared with here, as its equality with column 0 is
            // checked above. Later columns may repeat a value, because rounding flattens the curve
            // near 1.0.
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
        // For row 1 this reaches column 11 / 2 + 2 = 7, and for row 18 column 105 / 2 + 2 = 54.
        for (int k = 1; k <= last_duration[r] / 2 + 2; ++k) {
            // The row number stands in for tau. The cast keeps k / r from being an integer
            // division, which would give 0 for each column below r.
            double exact = 1.0 - std::exp(-double(k) / r);
            // Half a step of five decimals is 0.000005. The small excess leaves room for the
            // binary rounding of the table entry and of the exponential.
            EXPECT_LE(std::fabs(table[r][k] - exact), 0.0000050001)
                << "row " << r << " column " << k;
        }
    }
}

// ------------------------------------------------- byte map, sample writer

TEST(NaiveByteMap, MapAndIndex) {
    // Position i holds byte (i + 128) mod 256, so these four values are the two ends of each half,
    // on both sides of the wrap from 0xFF to 0x00.
    EXPECT_EQ(naive_map_byte(0), 0x80);
    EXPECT_EQ(naive_map_byte(127), 0xFF);
    EXPECT_EQ(naive_map_byte(128), 0x00);
    EXPECT_EQ(naive_map_byte(255), 0x7F);
    EXPECT_EQ(naive_index_of_byte(0x7F), -1) << "position 255 is outside the search";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x7F) continue;
        // The map is its own inverse, since adding 128 twice gives 256. Byte 0x68, which is 104,
        // has index 232, and 0x83 has index 3, so together they carry the level 3 x 256 + 232 =
        // 1000.
        EXPECT_EQ(naive_index_of_byte(uint8_t(b)), (b + 128) % 256) << "byte " << b;
    }
}

TEST(NaiveSampleWriter, LowPartFirstWithTopBitsFlipped) {
    struct Case {
        int32_t q;
        uint8_t low, high;
    };
    // Each part has its top bit flipped separately: 0x1234 is written as 0xB4, 0x92. The last
    // value, 65535, lies above the highest level a record can carry and checks the writer alone.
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

TEST(NaiveRecordReader, Fixtures) {
    for (const auto& f : worked_examples::kReaderFixtures) {
        SCOPED_TRACE(f.what);
        std::vector<NaiveSegment> got = naive_read_segments(f.stream);
        // The counts must agree before the loop, which uses one index for both lists.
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
    // This read is what would leave the index behind, so the test first makes sure that it really
    // consumed a record.
    ASSERT_EQ(naive_read_segments(first).size(), 1u);
    std::vector<NaiveSegment> second = naive_read_segments({0x7F});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (NaiveSegment{0, 1, 256}));
    EXPECT_EQ(naive_decode_samples({0x7F}), naive_decode_samples({0x7F}));
}

// ------------------------------------------------------------ whole decode

TEST(NaiveDecode, SamplesOfTwoRecords) {
    EXPECT_EQ(naive_decode_samples(worked_examples::kTwoRecords),
              worked_examples::sample_bytes_of(worked_examples::kTwoRecordsSamples));
}

TEST(NaiveDecode, DurationZeroEchoesTheLevelBytes) {
    // A single-sample segment is written as the very two bytes carrying its
    // level. (Levels with a part 255, such as 255 itself, cannot be carried.)
    for (int level : {0, 1, 254, 256, 32768, 65277, 65278}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        std::vector<uint8_t> stream = records({{level, 0}});
        // The echo follows from two equal operations: a part is carried as the byte at (part +
        // 128) mod 256, and the writer flips the part's top bit, which is the same for 0 to 255.
        // Level 65277 has the parts 253 and 254, so both the record and the sample hold 0x7D,
        // 0x7E.
        EXPECT_EQ(naive_decode_samples(stream),
                  (std::vector<uint8_t>{stream[0], stream[1]}));
    }
}

TEST(NaiveDecode, ZeroAndConstantStretches) {
    // Equal levels: every sample equals the level, D samples for D >= 2.
    std::vector<uint8_t> stream = records({{0, 0}, {0, 300}});
    std::vector<uint8_t> samples = naive_decode_samples(stream);
    // The first record gives one sample and the second 300. Both parts of level 0 are written as
    // 0x80, so a single byte value can be checked throughout.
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
    // The three bytes carry level 1000 and the low part of a duration. Without the fourth byte
    // there is no segment, so the output equals that of an empty stream.
    EXPECT_EQ(naive_wave_file({0x68, 0x83, 0x84}), expected) << "incomplete record";
}

// Reads four bytes, lowest first, so 0x44, 0xAC, 0, 0 gives 44100. Each byte is widened before the
// shift, because a byte of 0x80 or more shifted by 24 would overflow a signed int. The caller must
// make sure that at + 3 lies inside the vector.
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
    // With n samples the data size is 2n and the RIFF size 2n + 36. For 2147483630 the data size
    // 2^32 - 36 would still fit, but the RIFF size does not, and both fields clamp together. The
    // count 2^40 catches a cut to 32 bits, which would make it 0 and produce a plausible small
    // header.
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
        // The sample rate lies between the two size fields and must keep its value when they
        // clamp.
        EXPECT_EQ(le32(header, 24), 44100u);
    }
}

TEST(NaiveWaveFile, HeaderDeclaresTheSamplesThatFollow) {
    std::vector<uint8_t> file = naive_wave_file(records({{1000, 5}, {0, 5}}));
    // The rise over 5 gives 5 samples and the fall over 5 gives 6, so there are 22 data bytes and
    // the RIFF size is 58.
    ASSERT_EQ(file.size(), 44u + 2 * (5 + 6));
    EXPECT_EQ(le32(file, 40), 2u * 11);
    EXPECT_EQ(le32(file, 4), 2u * 11 + 36);
}

// --------------------------------------------------------------- file edge

class NaiveConvertFileTest : public ScratchFolderTest {};

TEST_F(NaiveConvertFileTest, WritesTheSameFileAsTheInMemoryDecode) {
    std::vector<uint8_t> stream = records({{1000, 4}, {0, 5}, {65278, 300}});
    // A lone 0x7F repeats the last duration, 300. That is even, so it adds 300 samples whichever
    // way the level moves.
    stream.push_back(0x7F);  // one more stretch
    write_file(dir + "in.quen", stream);
    ASSERT_EQ(naive_convert_file((dir + "in.quen").c_str(), (dir + "out.wav").c_str()), 0);
    std::vector<uint8_t> file = read_file(dir + "out.wav");
    EXPECT_EQ(file, naive_wave_file(stream));
    // The comparison above would still hold if both routes lost the same samples, so the size is
    // also worked out by hand: 614 samples, 1272 bytes.
    EXPECT_EQ(file.size(), 44u + 2 * (4 + 6 + 300 + 300));
}

TEST_F(NaiveConvertFileTest, EmptyInputGivesTheBareHeader) {
    write_file(dir + "in.quen", {});
    // An empty input counts as a success, not as a failure to read.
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
    // Each case has one bad path, so the failure has a single cause. On Linux a directory can be
    // opened for reading and the error comes with the first read. Opening /dev/full succeeds as
    // well, but its writes fail for lack of space. The output is just 52 bytes, so with buffered
    // writing that error may not appear before the flush or close.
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
