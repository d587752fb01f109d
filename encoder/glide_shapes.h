// The shape of a glide as the search models it: the sample k of a glide of
// duration D from level P to level A lies at P + (A - P) x g_D(k) (before
// truncation), whichever the direction. g is formed in double precision from
// the decoder's own factors; the chosen segments are rendered exactly
// afterwards, so the model only steers the search.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quen::encoding {

// The samples a search may put into one segment: longer stretches are cut.
inline constexpr int kLongestModelled = 8192;

class GlideShapes {
public:
    GlideShapes();

    // g_D(0 .. D - 1) for a rising glide of duration D = count (1 <= count
    // <= kLongestModelled); a falling glide of odd duration has one sample
    // more, which the search does not use. Valid until the next call for a
    // count above kKeptCount.
    const double* shape(int count);
    // Sums over the shape: of g, of g squared.
    double sum(int count) { return shape_sums(count).sum; }
    double sum_of_squares(int count) { return shape_sums(count).squares; }

    static constexpr int kKeptCount = 1024;

private:
    struct Sums {
        double sum = 0;
        double squares = 0;
    };
    const Sums& shape_sums(int count);
    void fill(int count, double* out) const;

    std::vector<std::unique_ptr<double[]>> kept_;  // by count, up to kKeptCount
    std::vector<Sums> sums_;                       // by count, every count
    std::vector<bool> summed_;
    std::unique_ptr<double[]> scratch_;
};

// One sample of the segment (previous_level, new_level, duration), the
// decoder's exact value; index counts from 0 and stays below the segment's
// sample count.
int exact_glide_sample(int previous_level, int new_level, int duration, int index);

}  // namespace quen::encoding
