// The glide table against the values the format lists and against an
// independent rounding of 1 - e^(-k/r) in long double through decimal text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "glide_table.h"

namespace {

const quen::GlideTable& table() { return quen::glide_table(); }

std::vector<double> row_prefix(int row, int count) {
    std::vector<double> values;
    for (int k = 0; k < count; ++k) values.push_back(table().factor(row, k));
    return values;
}

TEST(GlideTable, CheckRows) {
    EXPECT_EQ(row_prefix(1, 12), (std::vector<double>{0.63212, 0.63212, 0.864665, 0.95021, 0.981684,
                                                      0.993262, 0.99752, 0.999088, 0.999664,
                                                      0.9998765, 0.9999546, 1.0}));
    EXPECT_EQ(row_prefix(3, 29),
              (std::vector<double>{0.28347, 0.28347, 0.48658, 0.63212, 0.7364,  0.81112, 0.86466,
                                   0.90303, 0.93052, 0.95021, 0.96433, 0.97444, 0.98168, 0.98688,
                                   0.9906,  0.99326, 0.99517, 0.99654, 0.99752, 0.99822, 0.99873,
                                   0.99909, 0.99935, 0.99953, 0.99966, 0.99976, 0.99983, 1.0, 1.0}));
    EXPECT_EQ(row_prefix(18, 7),
              (std::vector<double>{0.05404, 0.05404, 0.10516, 0.15352, 0.19926, 0.24253, 0.28347}));
    struct Run {
        int first, last;
        double value;
    };
    for (const Run& run : {Run{177, 180, 0.99995}, Run{181, 184, 0.99996}, Run{185, 190, 0.99997},
                           Run{191, 191, 0.99998}, Run{192, 192, 1.0}}) {
        for (int k = run.first; k <= run.last; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(table().factor(18, k), run.value);
        }
    }
}

TEST(GlideTable, ZeroRowZeroTailsAndNonZeroCount) {
    const int end_column[] = {0, 11, 22, 28, 46, 50, 50, 56, 63, 69, 76, 87, 101, 119, 132, 154, 166, 178, 192};
    int non_zero = 0;
    for (int r = 0; r < quen::GlideTable::kRows; ++r) {
        for (int k = 0; k < quen::GlideTable::kColumns; ++k) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
            const double v = table().factor(r, k);
            if (v != 0.0) ++non_zero;
            if (r == 0 || k > end_column[r]) {
                EXPECT_EQ(v, 0.0);
            } else if (k == end_column[r]) {
                EXPECT_EQ(v, 1.0);
            }
        }
    }
    EXPECT_EQ(non_zero, 1618);
}

// Columns 1 to the end column - 1 hold the double nearest to the five-decimal
// rounding of 1 - e^(-k/r), except the fifteen entries the format lists.
TEST(GlideTable, EntriesAreFiveDecimalRoundingsExceptTheListedOnes) {
    struct Listed {
        int row, column;
        double value;
    };
    const Listed listed[] = {
        {1, 2, 0.864665}, {1, 4, 0.981684}, {1, 5, 0.993262}, {1, 7, 0.999088}, {1, 8, 0.999664},
        {1, 9, 0.9998765}, {1, 10, 0.9999546}, {2, 5, 0.91791}, {2, 13, 0.99849}, {2, 18, 0.9999},
        {2, 19, 0.9999}, {2, 20, 1.0}, {2, 21, 1.0}, {3, 27, 1.0}, {4, 45, 1.0}};
    const int end_column[] = {0, 11, 22, 28, 46, 50, 50, 56, 63, 69, 76, 87, 101, 119, 132, 154, 166, 178, 192};
    for (int r = 1; r < quen::GlideTable::kRows; ++r) {
        for (int k = 1; k < end_column[r]; ++k) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
            double expected;
            char text[32];
            std::snprintf(text, sizeof text, "%.5Lf", 1.0L - std::exp(-(long double)k / r));
            expected = std::strtod(text, nullptr);
            for (const Listed& l : listed)
                if (l.row == r && l.column == k) expected = l.value;
            EXPECT_EQ(table().factor(r, k), expected);
        }
        EXPECT_EQ(table().factor(r, 0), table().factor(r, 1));
    }
}

}  // namespace
