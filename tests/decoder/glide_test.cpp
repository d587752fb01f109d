// Segment rendering against the format's worked examples (worked_examples.h) and against
// properties every glide has.
#include <gtest/gtest.h>

#include <vector>

#include "glide.h"
#include "worked_examples.h"

namespace {

// Gathers the samples that render_segment hands to its callback, so that the tests can compare
// whole segments. Some tests compare them with listed samples, others follow a duration through
// glide_time_constant to glide_row. The last sweeps pairs of levels and durations and checks only
// range, direction and count, which need no listed samples.
std::vector<int> render(int previous_level, int new_level, int duration) {
    std::vector<int> samples;
    quen::render_segment(previous_level, new_level, duration,
                         [&](int sample) { samples.push_back(sample); });
    return samples;
}

TEST(Glide, WorkedExamples) {
    for (const auto& e : worked_examples::kGlides) {
        SCOPED_TRACE(e.why);
        EXPECT_EQ(render(e.previous_level, e.new_level, e.duration), e.samples);
    }
}

TEST(Glide, ComputedFactorsBeyondTheTable) {
    // Duration 106: time constant 18.02, row 19, factors from the exponential.
    const std::vector<int> samples = render(0, 1000, 106);
    // Stops the test on a wrong size, because the iterators below need at least four samples at
    // either end.
    ASSERT_EQ(samples.size(), 106u);
    EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 4), worked_examples::kComputed106First);
    EXPECT_EQ(std::vector<int>(samples.end() - 4, samples.end()), worked_examples::kComputed106Last);
}

TEST(Glide, TimeConstantsAndRows) {
    for (const auto& c : worked_examples::kTimeConstants) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << ": " << c.why);
        EXPECT_EQ(quen::glide_time_constant(c.duration), c.tau);
        EXPECT_EQ(quen::glide_row(quen::glide_time_constant(c.duration)), c.row);
    }
    for (const auto& r : worked_examples::kRowRanges) {
        for (int d = r.first; d <= r.last; ++d) {
            SCOPED_TRACE(testing::Message() << "duration " << d);
            EXPECT_EQ(quen::glide_row(quen::glide_time_constant(d)), r.row);
        }
    }
}

TEST(Glide, TimeConstantAndRowAtTheBoundaries) {
    struct Case {
        int duration;
        int row;
    };
    // From duration 12 on, the rows are 0.17 times the duration, rounded up: 94 gives 15.98 and
    // row 16, 95 gives 16.15 and row 17. Duration 11 differs: 1.87 would round up to 2, but row 1
    // is expected.
    const Case cases[] = {{2, 1}, {11, 1}, {12, 3}, {17, 3}, {18, 4}, {94, 16}, {95, 17},
                          {100, 17}, {101, 18}, {105, 18}, {106, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(quen::glide_row(quen::glide_time_constant(c.duration)), c.row);
    }
    // Duration 100 falls on a whole number, so the comparison is exact.
    EXPECT_EQ(quen::glide_time_constant(100), 17.0);
    EXPECT_EQ(quen::glide_time_constant(12), 12 * 0.17);
}

// Every glide stays between its levels, moves one way only, and yields the
// count of the case table: 1, D, or D + 1 for falling glides of odd duration.
TEST(Glide, SamplesStayBetweenTheLevelsAndMoveOneWay) {
    const int levels[] = {0, 1, 2, 999, 32767, 32768, 50000, 65277, 65278};
    const int durations[] = {0, 1, 2, 3, 10, 11, 12, 13, 57, 104, 105, 106, 107, 999, 3000};
    for (int p : levels) {
        for (int a : levels) {
            for (int d : durations) {
                SCOPED_TRACE(testing::Message() << p << " -> " << a << " over " << d);
                const std::vector<int> s = render(p, a, d);
                // Falling from 999 to 0 over 3 yields 4 samples, rising from 0 to 999 over 3
                // yields 3. Equal levels count as not falling.
                const size_t expected = d < 2 ? 1 : (a < p && d % 2 == 1 ? d + 1 : d);
                ASSERT_EQ(s.size(), expected);
                ASSERT_EQ(quen::segment_sample_count(p, a, d), expected);
                for (size_t i = 0; i < s.size(); ++i) {
                    // With equal levels the two bounds meet, so each sample must be that level.
                    ASSERT_GE(s[i], std::min(p, a));
                    ASSERT_LE(s[i], std::max(p, a));
                    if (i == 0) continue;
                    // Equal neighbours are allowed: from 1 to 2 over 3000 there are only two
                    // values to take.
                    if (a >= p) {
                        ASSERT_GE(s[i], s[i - 1]);
                    } else {
                        ASSERT_LE(s[i], s[i - 1]);
                    }
                }
            }
        }
    }
}

}  // namespace
