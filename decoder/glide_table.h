// The glide table: precomputed factors 1 - e^(-k/r) rounded to five decimals,
// for glides whose time constant rounds up to a row r of 18 or less.
#pragma once

namespace quen {

struct GlideTable {
    static constexpr int kRows = 19;
    static constexpr int kColumns = 196;
    static constexpr int kLastRow = kRows - 1;
    double entry[kRows * kColumns];

    double factor(int row, int column) const { return entry[row * kColumns + column]; }
};

// The process's one table, built on first use and read-only afterwards, so
// that every decoder and thread shares it.
const GlideTable& glide_table();

}  // namespace quen
