// The glide table against the values the format lists (worked_examples.h) and against an
// independent rounding of 1 - e^(-k/r) in long double through decimal text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "glide_table.h"
#include "worked_examples.h"

namespace {

// Three tests split the table between them: one pins sample rows, one checks the shape of a row
// around its end column, and one recomputes the entries before that column. They read entries
// through table() and compare doubles with EXPECT_EQ, so an entry must be the very same double,
// not merely a close one. The last two tests take their column limits from kEndColumn, so a change
// there moves both.
const quen::GlideTable& table() { return quen::glide_table(); }

std::vector<double> row_prefix(int row, int count) {
    std::vector<double> values;
    for (int k = 0; k < count; ++k) values.push_back(table().factor(row, k));
    return values;
}

TEST(GlideTable, CheckRows) {
    using namespace worked_examples;
    EXPECT_EQ(row_prefix(1, int(kRow1.size())), kRow1);
    EXPECT_EQ(row_prefix(3, int(kRow3.size())), kRow3);
    EXPECT_EQ(row_prefix(18, int(kRow18Start.size())), kRow18Start);
    // A run covers columns that share one value, and its last column is included.
    for (const ColumnRun& run : kRow18Runs) {
        for (int k = run.first; k <= run.last; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(table().factor(18, k), run.value);
        }
    }
}

TEST(GlideTable, ZeroRowZeroTailsAndNonZeroCount) {
    const int* end_column = worked_examples::kEndColumn;
    int non_zero = 0;
    for (int r = 0; r < quen::GlideTable::kRows; ++r) {
        for (int k = 0; k < quen::GlideTable::kColumns; ++k) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
            const double v = table().factor(r, k);
            if (v != 0.0) ++non_zero;
            // Row 0 is tested first, so its end column is never read.
            if (r == 0 || k > end_column[r]) {
                EXPECT_EQ(v, 0.0);
            } else if (k == end_column[r]) {
                EXPECT_EQ(v, 1.0);
            }
        }
    }
    EXPECT_EQ(non_zero, worked_examples::kNonZeroEntries);
}

// Columns 1 to the end column - 1 hold the double nearest to the five-decimal
// rounding of 1 - e^(-k/r), except the fifteen entries the format lists.
TEST(GlideTable, EntriesAreFiveDecimalRoundingsExceptTheListedOnes) {
    const auto& listed = worked_examples::kListedExceptions;
    const int* end_column = worked_examples::kEndColumn;
    for (int r = 1; r < quen::GlideTable::kRows; ++r) {
        for (int k = 1; k < end_column[r]; ++k) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
            double expected;
            char text[32];
            // The cast applies to k before the division, which would otherwise drop the fraction.
            // Row 1, column 1 gives 0.6321205..., printed as 0.63212.
            std::snprintf(text, sizeof text, "%.5Lf", 1.0L - std::exp(-(long double)k / r));
            expected = std::strtod(text, nullptr);
            for (const auto& l : listed)
                if (l.row == r && l.column == k) expected = l.value;
            EXPECT_EQ(table().factor(r, k), expected);
        }
        // Column 0 repeats column 1; the formula would give 0 there.
        EXPECT_EQ(table().factor(r, 0), table().factor(r, 1));
    }
}

}  // namespace
