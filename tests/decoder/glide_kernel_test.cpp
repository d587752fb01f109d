// The glide kernels of every instruction set this processor runs: each
// sample they write equals the precise one wherever they do not report it
// near a whole number, and every set writes the same values and reports the
// same samples as the portable one. Seeded; each failure names its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "glide_kernel.h"
#include "sample_math.h"

namespace {

struct KernelSet {
    std::string name;
    const quen::GlideKernels* kernels;
};

std::vector<KernelSet> sets() {
    std::vector<KernelSet> all{{"portable", &quen::portable_glide_kernels()}};
    if (quen::avx2_glide_kernels() != nullptr) all.push_back({"avx2", quen::avx2_glide_kernels()});
    if (quen::avx512_glide_kernels() != nullptr)
        all.push_back({"avx512", quen::avx512_glide_kernels()});
    return all;
}

// A stretch of positions of both halves: base +/- factor x half, the
// table form of a glide when both bases are its midpoint.
struct Case {
    std::vector<double> factors;
    double midpoint;           // the forward half's base
    double backward_midpoint;  // the backward half's
    double half;
    bool forward_adds;
};

Case random_case(std::mt19937& rng, int count, bool decimal) {
    auto level = [&] { return std::uniform_int_distribution<int>(0, 65278)(rng); };
    const int p = level();
    int a = level();
    if (a == p) a = p == 0 ? 1 : p - 1;
    Case c;
    c.half = 0.5 * std::abs(a - p);
    c.midpoint = 0.5 * (a + p);
    if (decimal) {
        // Half-distances of a multiple of 5^5 about a round centre: with
        // five-decimal factors their offsets are often whole numbers in
        // decimal, a hair away in binary.
        c.half = 3125.0 * (1 + rng() % 10);
        c.midpoint = 32500;
    }
    // The bases of the halves add up to a whole number, as a glide's do.
    c.backward_midpoint = c.midpoint + (rng() % 2 == 0 ? 1.0 : 0.0);
    c.forward_adds = rng() % 2 == 0;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        // Five-decimal factors put many samples a hair from a whole number.
        const double f = unit(rng);
        c.factors.push_back(decimal ? double(int(f * 100000 + 0.5)) / 100000 : f);
    }
    return c;
}

TEST(GlideKernels, SamplesEqualThePreciseOnesUnlessReportedNearAWholeNumber) {
    const uint32_t seed = 7;
    std::mt19937 rng(seed);
    int cases_near = 0;
    for (int i = 0; i < 400; ++i) {
        // Lengths about every vector width and tail, and now and then past
        // the steps of whole vectors.
        const int count = int(i % 4 == 3 ? rng() % 200 : rng() % 40);
        const Case c = random_case(rng, count, i % 2 == 0);
        // Samples are written XORed with the mask: the levels, or the wave form.
        const uint16_t mask = (i / 2) % 2 == 0 ? 0 : 0x8080;
        const double forward_scale = c.forward_adds ? c.half : -c.half;
        const quen::RaisedBase base = quen::raised_base(c.midpoint);
        const quen::RaisedBase back_base = quen::raised_base(c.backward_midpoint);
        std::vector<uint16_t> expected_forward, expected_backward;
        // Near a whole number as the forward forms see it (for both halves
        // at once), and as the backward half's own forms see it (alone).
        std::vector<bool> near, near_back;
        for (double f : c.factors) {
            const quen::Truncations ahead = quen::truncations(base, f, forward_scale);
            const quen::Truncations back = quen::truncations(back_base, f, -forward_scale);
            near.push_back(ahead.below != ahead.above);
            near_back.push_back(back.below != back.above);
            auto precise = [&](double midpoint, bool add) {
                return uint16_t(quen::precise::sample(quen::precise::table_factor(f), c.half,
                                                      midpoint, add) ^ mask);
            };
            expected_forward.push_back(precise(c.midpoint, c.forward_adds));
            expected_backward.push_back(precise(c.backward_midpoint, !c.forward_adds));
        }
        auto any = [](const std::vector<bool>& v) {
            return std::find(v.begin(), v.end(), true) != v.end();
        };
        cases_near += any(near);
        std::vector<uint16_t> reference_forward, reference_backward;
        for (const KernelSet& set : sets()) {
            SCOPED_TRACE(testing::Message() << set.name << ", seed " << seed << " case " << i
                                            << ", " << count << " positions, mask " << mask);
            std::vector<uint16_t> forward(count + 1, 0xAAAA), backward(count + 1, 0xAAAA);
            // backward[0] stays untouched: the kernel writes backward[1 .. count].
            const int both = set.kernels->render_both_halves(c.factors.data(), count, forward_scale,
                                                             base, forward.data(),
                                                             c.backward_midpoint,
                                                             backward.data() + count, mask);
            std::vector<uint16_t> alone(count + 1, 0xAAAA);
            const int one = set.kernels->render_one_half(c.factors.data(), count, -forward_scale,
                                                         back_base, false, alone.data() + count,
                                                         mask);
            // The forward half alone, as one run in sample order.
            std::vector<uint16_t> run(count + 1, 0xAAAA);
            const int in_order = set.kernels->render_run(c.factors.data(), count, forward_scale,
                                                         base, run.data(), mask);
            EXPECT_EQ(both != 0, any(near));
            EXPECT_EQ(one != 0, any(near_back));
            EXPECT_EQ(in_order != 0, any(near));
            EXPECT_EQ(run[count], 0xAAAA);
            EXPECT_EQ(forward[count], 0xAAAA);
            EXPECT_EQ(backward[0], 0xAAAA);
            EXPECT_EQ(alone[0], 0xAAAA);
            for (int k = 0; k < count; ++k) {
                if (!near[k]) {
                    ASSERT_EQ(forward[k], expected_forward[k]) << "position " << k;
                    ASSERT_EQ(run[k], expected_forward[k]) << "position " << k;
                    ASSERT_EQ(backward[count - k], expected_backward[k]) << "position " << k;
                }
                if (!near_back[k]) {
                    ASSERT_EQ(alone[count - k], expected_backward[k]) << "position " << k;
                }
            }
            if (reference_forward.empty()) {
                reference_forward = forward;
                reference_backward = backward;
            } else {
                EXPECT_EQ(forward, reference_forward);
                EXPECT_EQ(backward, reference_backward);
            }
            EXPECT_EQ(run, reference_forward) << "a run writes what the forward half writes";

            // A whole glide: the forward half one or two positions longer
            // than the backward one, which ends just before it. The
            // backward half's first positions as before, and nothing else
            // written.
            const int shared = std::max(0, count - i % 3);
            std::vector<uint16_t> glide(shared + count + 2, 0xAAAA);
            uint16_t* const forward_start = glide.data() + shared + 1;
            const int whole_sum = int(c.midpoint + c.backward_midpoint);
            const int halves = set.kernels->render_halves(c.factors.data(), shared, count,
                                                          forward_scale, base.below, base.above,
                                                          forward_start, whole_sum, mask);
            EXPECT_EQ(halves != 0, any(near));
            EXPECT_EQ(std::vector<uint16_t>(forward_start, forward_start + count + 1),
                      reference_forward);
            EXPECT_EQ(glide[0], 0xAAAA);
            for (int k = 0; k < shared; ++k)
                ASSERT_EQ(glide[shared - k], reference_backward[count - k]) << "position " << k;
        }
    }
    EXPECT_GT(cases_near, 20) << "the cases reach samples near whole numbers";
}

TEST(GlideKernels, ChainsAreTheRepeatedProducts) {
    const int chains = quen::kChains;
    std::vector<double> start;
    for (int b = 0; b < chains; ++b) start.push_back(1.0 - 0.03 * b);
    const double step = 0.787;
    const int rows = 32;
    std::vector<double> expected = start;
    for (int i = chains; i < chains * rows; ++i) expected.push_back(expected[i - chains] * step);
    for (const KernelSet& set : sets()) {
        SCOPED_TRACE(set.name);
        std::vector<double> out(chains * rows + 1, -1.0);
        set.kernels->fill_chains(start.data(), step, rows, out.data());
        EXPECT_EQ(out[chains * rows], -1.0) << "writes the rows asked for alone";
        out.pop_back();
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
