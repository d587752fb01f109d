// Building the glide table, once per process (see glide_table.h).
#include "glide_table.h"

#include <cmath>

namespace quen {
namespace {

// Column holding the closing 1.0 of each row; the columns after it stay 0.0.
constexpr int kEndColumn[GlideTable::kRows] = {
    0, 11, 22, 28, 46, 50, 50, 56, 63, 69, 76, 87, 101, 119, 132, 154, 166, 178, 192};

// Entries whose stored value is not the five-decimal rounding of the formula.
struct Exception {
    int row;
    int column;
    double value;
};
constexpr Exception kExceptions[] = {
    {1, 2, 0.864665},  {1, 4, 0.981684},   {1, 5, 0.993262},    {1, 7, 0.999088},
    {1, 8, 0.999664},  {1, 9, 0.9998765},  {1, 10, 0.9999546}, {2, 5, 0.91791},
    {2, 13, 0.99849},  {2, 18, 0.9999},    {2, 19, 0.9999},     {2, 20, 1.0},
    {2, 21, 1.0},      {3, 27, 1.0},       {4, 45, 1.0},
};

// 1 - e^(-k/r) rounded to the nearest multiple of 0.00001. No exact value lies
// near a halfway point, so double arithmetic gives the nearest double.
double rounded_factor(int row, int column) {
    const double exact = 1.0 - std::exp(-double(column) / double(row));
    return std::round(exact * 100000.0) / 100000.0;
}

// Gives every entry its value.
void build_glide_table(GlideTable& table) {
    double* const entry = table.entry;
    const int columns = GlideTable::kColumns;
    for (double& value : table.entry) value = 0.0;
    for (int row = 1; row < GlideTable::kRows; ++row) {
        for (int column = 1; column < kEndColumn[row]; ++column)
            entry[row * columns + column] = rounded_factor(row, column);
        entry[row * columns + kEndColumn[row]] = 1.0;
    }
    for (const Exception& e : kExceptions) entry[e.row * columns + e.column] = e.value;
    for (int row = 1; row < GlideTable::kRows; ++row)
        entry[row * columns] = entry[row * columns + 1];
}

}  // namespace

const GlideTable& glide_table() {
    static const GlideTable table = [] {
        GlideTable built;
        build_glide_table(built);
        return built;
    }();
    return table;
}

}  // namespace quen
