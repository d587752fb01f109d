// The block renderer decides computed samples with approximate exponentials
// and forms again, with the platform's exponential, only those near a whole
// number. That is exact only while the approximation stays within the bound
// its margin is built on (ExponentialCache::kErrorUnits units of 2^-53 of
// the platform's value); this checks it on this platform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "glide.h"
#include "glide_blocks.h"

namespace {

TEST(ExponentialApproximation, StaysWithinItsBoundOfThePlatformExponential) {
    quen::ExponentialCache cache;
    double worst = 0;
    int worst_duration = 0;
    int worst_position = 0;
    auto check = [&](int d) {
        const double tau = quen::glide_time_constant(d);
        const int highest = d / 2 + 2;
        const double* e = cache.get(d, tau, 1, highest);
        for (int j = 1; j <= highest; ++j) {
            const double units = std::fabs(e[j] - quen::glide_exponential(j, tau)) / 0x1p-53;
            if (units > worst) {
                worst = units;
                worst_duration = d;
                worst_position = j;
            }
        }
    };
    // Every duration of the short ones, where the quotients reach furthest,
    // then every 97th, and the longest, whose blocks are all full.
    for (int d = 106; d <= 1200; ++d) check(d);
    for (int d = 1201; d < 65278; d += 97) check(d);
    check(65277);
    check(65278);
    EXPECT_LE(worst, quen::ExponentialCache::kErrorUnits)
        << "at duration " << worst_duration << ", position " << worst_position;
}

TEST(ExponentialApproximation, AStretchCachedPieceByPieceEqualsOneFilledAtOnce) {
    quen::ExponentialCache whole;
    quen::ExponentialCache pieces;
    const int duration = 40001;
    const double tau = quen::glide_time_constant(duration);
    const double* all = whole.get(duration, tau, 1, duration / 2 + 2);
    std::vector<double> expected(all, all + duration / 2 + 3);
    // The middle first, then growing both ways, as chunks of a split glide ask.
    pieces.get(duration, tau, 9000, 12000);
    pieces.get(duration, tau, 100, 9500);
    const double* grown = pieces.get(duration, tau, 1, duration / 2 + 2);
    for (int j = 1; j <= duration / 2 + 2; ++j) ASSERT_EQ(grown[j], expected[j]) << j;
}

}  // namespace
