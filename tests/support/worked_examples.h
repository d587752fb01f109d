// The format's worked examples, in one place for every test: glide samples,
// time constants and rows, the glide table's check rows, end columns and
// listed exceptions, record reader fixtures and whole decodes. The same rows
// are run against the real decoder (tests/decoder) and the naive one
// (tests/reference). Every value was worked out by hand from the format's
// description, never taken from running either decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace worked_examples {

struct Glide {
    int previous_level, new_level, duration;
    std::vector<int> samples;
    const char* why;
};

inline const std::vector<Glide> kGlides = {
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

// 0 -> 1000 over 106: tau 18.02, row 19, the first computed glide.
inline const std::vector<int> kComputed106First = {26, 27, 29, 31};
inline const std::vector<int> kComputed106Last = {968, 970, 972, 973};

struct TimeConstant {
    int duration;
    double tau;
    int row;
    const char* why;
};

inline const std::vector<TimeConstant> kTimeConstants = {
    {2, 1.0, 1, "0.34 is below 2.0, so 1.0"},
    {11, 1.0, 1, "1.87 is still below 2.0"},
    {12, 2.04, 3, "first duration past 2.0: row 3, row 2 is skipped"},
    {100, 17.0, 17, "0.17 x 100 is exactly 17.0 in double: row 17, not 18"},
    {105, 17.85, 18, "the last duration with a table row"},
    {106, 18.02, 19, "the first duration with computed factors"},
};

// Durations first..last select the row; rows 0 and 2 are never selected.
struct RowRange {
    int row, first, last;
};

inline const std::vector<RowRange> kRowRanges = {
    {1, 2, 11},   {3, 12, 17},  {4, 18, 23},  {5, 24, 29},   {6, 30, 35},   {7, 36, 41},
    {8, 42, 47},  {9, 48, 52},  {10, 53, 58}, {11, 59, 64},  {12, 65, 70},  {13, 71, 76},
    {14, 77, 82}, {15, 83, 88}, {16, 89, 94}, {17, 95, 100}, {18, 101, 105}};

// ------------------------------------------------------------- glide table

inline const std::vector<double> kRow1 = {0.63212,  0.63212,  0.864665,  0.95021,
                                          0.981684, 0.993262, 0.99752,   0.999088,
                                          0.999664, 0.9998765, 0.9999546, 1.0};
inline const std::vector<double> kRow3 = {
    0.28347, 0.28347, 0.48658, 0.63212, 0.7364,  0.81112, 0.86466, 0.90303, 0.93052, 0.95021,
    0.96433, 0.97444, 0.98168, 0.98688, 0.9906,  0.99326, 0.99517, 0.99654, 0.99752, 0.99822,
    0.99873, 0.99909, 0.99935, 0.99953, 0.99966, 0.99976, 0.99983, 1.0,     1.0};
inline const std::vector<double> kRow18Start = {0.05404, 0.05404, 0.10516, 0.15352,
                                                0.19926, 0.24253, 0.28347};

struct ColumnRun {
    int first, last;
    double value;
};

// Row 18 from column 177 to its end.
inline const std::vector<ColumnRun> kRow18Runs = {{177, 180, 0.99995}, {181, 184, 0.99996},
                                            {185, 190, 0.99997}, {191, 191, 0.99998},
                                            {192, 192, 1.0},     {193, 195, 0.0}};

// The column of each row's closing 1.0; the columns after it hold 0.0.
inline constexpr int kEndColumn[19] = {0,  11, 22,  28,  46,  50,  50,  56,  63, 69,
                                       76, 87, 101, 119, 132, 154, 166, 178, 192};
inline constexpr int kNonZeroEntries = 1618;

struct Entry {
    int row, column;
    double value;
};

// The fifteen entries whose value is not the five-decimal rounding.
inline const std::vector<Entry> kListedExceptions = {
    {1, 2, 0.864665},  {1, 4, 0.981684},  {1, 5, 0.993262},   {1, 7, 0.999088},
    {1, 8, 0.999664},  {1, 9, 0.9998765}, {1, 10, 0.9999546}, {2, 5, 0.91791},
    {2, 13, 0.99849},  {2, 18, 0.9999},   {2, 19, 0.9999},    {2, 20, 1.0},
    {2, 21, 1.0},      {3, 27, 1.0},      {4, 45, 1.0},
};

// ----------------------------------------------------------- record reader

struct Segment {
    int previous_level, new_level, duration;
    bool operator==(const Segment&) const = default;
};

struct ReaderFixture {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<Segment> segments;
};

// Level 1000 = 0x03E8: index bytes E8 03, stream bytes 68 83; duration 4:
// 84 80; level 0: 80 80; duration 5: 85 80.
inline const std::vector<ReaderFixture> kReaderFixtures = {
    {"empty stream", {}, {}},
    {"three bytes: incomplete record dropped", {0x68, 0x83, 0x84}, {}},
    {"one record", {0x68, 0x83, 0x84, 0x80}, {{0, 1000, 4}}},
    {"highest level and duration: indices 254", {0x7E, 0x7E, 0x7E, 0x7E}, {{0, 65278, 65278}}},
    {"all 0x80: level 0, duration 0", {0x80, 0x80, 0x80, 0x80}, {{0, 0, 0}}},
    {"duration bytes 0x80 0x80: duration 0", {0x74, 0x81, 0x80, 0x80}, {{0, 500, 0}}},
    // 0x00 -> 128, 0xFF -> 127, 0x01 -> 129: level 127*256+128, duration 254*256+129.
    {"top-bit flip both ways", {0x00, 0xFF, 0x01, 0x7E}, {{0, 32640, 65153}}},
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
    {"incomplete last record dropped",
     {0x68, 0x83, 0x84, 0x80, 0x80, 0x80, 0x85},
     {{0, 1000, 4}}},
    {"duration high comes from the 4th byte, low from the 3rd",
     {0x80, 0x80, 0x81, 0x82},  // level 0, duration 2 x 256 + 1
     {{0, 0, 513}}},
    {"levels chain from record to record",
     {0x68, 0x83, 0x84, 0x80, 0x74, 0x81, 0x82, 0x80},
     {{0, 1000, 4}, {1000, 500, 2}}},
};

// ------------------------------------------------------------ whole decode

// 0 -> 1000 over 4, then 1000 -> 0 over 5 (falling odd: 6 samples).
inline const std::vector<uint8_t> kTwoRecords = {0x68, 0x83, 0x84, 0x80, 0x80, 0x80, 0x85, 0x80};
inline const std::vector<int> kTwoRecordsSamples = {67, 183, 816, 932, 932, 816, 183, 67, 24, 9};

// The sample bytes of sample values: low byte then high byte, top bits flipped.
inline std::vector<uint8_t> sample_bytes_of(const std::vector<int>& samples) {
    std::vector<uint8_t> bytes;
    for (int q : samples) {
        bytes.push_back(uint8_t((q & 0xFF) ^ 0x80));
        bytes.push_back(uint8_t((q >> 8) ^ 0x80));
    }
    return bytes;
}

}  // namespace worked_examples
