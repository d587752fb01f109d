// The block renderer against the naive literal implementation where its
// shortcuts act: segments repeated as a tone repeats them (copied from the
// kept ones), and computed samples near a whole number (formed again
// precisely). Seeded; each failure names its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "glide.h"
#include "glide_blocks.h"
#include "glide_kernel.h"
#include "naive_quen.h"

namespace {

// Renders the segment in random stretches, XORed with the mask, and compares
// each with the naive samples at those places.
void expect_stretches_equal_naive(quen::GlideRenderer& renderer, std::mt19937& rng, int p, int a,
                                  int d, uint16_t mask = 0) {
    renderer.set_sample_mask(mask);
    const std::vector<int32_t> naive = naive_render_segment(p, a, d);
    const uint32_t total = quen::segment_sample_count(p, a, d);
    ASSERT_EQ(naive.size(), total);
    std::vector<uint16_t> out(total);
    for (uint32_t first = 0; first < total;) {
        const uint32_t count =
            rng() % 3 == 0 ? total - first : 1 + uint32_t(rng() % (total - first));
        renderer.render(p, a, d, first, count, out.data() + first);
        first += count;
    }
    for (uint32_t k = 0; k < total; ++k)
        ASSERT_EQ(out[k], naive[k] ^ mask)
            << "P " << p << " A " << a << " D " << d << " sample " << k << " mask " << mask;
}

TEST(BlockRenderer, RepeatedSegmentsEqualNaive) {
    const uint32_t seed = 41;
    std::mt19937 rng(seed);
    // Table rows, computed factors, and the longest segments kept (falling
    // and odd: one sample more) and not kept.
    const int durations[] = {2, 3, 11, 12, 50, 105, 106, 107, 200, 1501, 4095, 4096, 4097};
    quen::GlideRenderer renderer;
    for (int d : durations) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", duration " << d);
        const int centre = 20000 + int(rng() % 20000);
        const int amplitude = 1 + int(rng() % 15000);
        // A tone: the same two segments over and over, then another one
        // that takes the place of one of them. The mask changes under the
        // kept segments now and then, as when decoders for sinks of both
        // kinds share a helper.
        int level = centre;
        for (int i = 0; i < 8; ++i) {
            const int next = i % 2 == 0 ? centre + amplitude : centre - amplitude;
            expect_stretches_equal_naive(renderer, rng, level, next, d, i % 3 == 2 ? 0x8080 : 0);
            level = next;
        }
        expect_stretches_equal_naive(renderer, rng, level, centre, d);
        expect_stretches_equal_naive(renderer, rng, centre, centre + amplitude, d);
        expect_stretches_equal_naive(renderer, rng, centre + amplitude, centre - amplitude, d);
    }
}

// A tone's two half periods, rendered one segment at a time as the pull
// reader renders them, are formed at most twice each, then copied.
TEST(BlockRenderer, ATonesTableGlidesAreCopiedOnceTheyRepeat) {
    quen::GlideRenderer renderer;
    const int high = 40000, low = 20000, d = 50;
    std::vector<uint16_t> rising(d), falling(d);
    for (int i = 0; i < 20; ++i) {
        renderer.render(low, high, d, 0, d, rising.data());
        renderer.render(high, low, d, 0, d, falling.data());
    }
    EXPECT_LE(renderer.samples_formed(), 4u * d);
    const std::vector<int32_t> naive = naive_render_segment(high, low, d);
    EXPECT_TRUE(std::equal(falling.begin(), falling.end(), naive.begin()));
}

// Distance of x to the nearest whole number.
long double off_whole(long double x) { return std::fabs(x - std::nearbyint(x)); }

// The level difference k (at most kMax) that brings k x e / 2 nearest a whole
// number: the largest denominator at most kMax of the continued fraction of
// e / 2 (no smaller multiple comes closer).
int closest_multiple(double e, int kMax) {
    long double x = (long double)(e) / 2;
    long double q_before = 0, q = 1;
    while (true) {
        const long double whole = std::floor(x);
        const long double fraction = x - whole;
        if (fraction < 1e-12L) break;
        x = 1 / fraction;
        const long double next = std::floor(x) * q + q_before;
        if (next > kMax) break;
        q_before = q;
        q = next;
    }
    return int(q);
}

TEST(BlockRenderer, ComputedSamplesNearAWholeNumberEqualNaive) {
    // Glides from 0 to k and back: sample j of either half is a level plus or
    // minus e(j) x k / 2. Positions where that lies well inside the margin,
    // which no error of the approximate e can move out of it, are formed again
    // precisely.
    int found = 0;
    quen::GlideRenderer renderer;
    for (int d : {65278, 65277, 40001, 20000}) {
        const double tau = quen::glide_time_constant(d);
        for (int j = 1; j <= d / 2; ++j) {
            const double e = quen::glide_exponential(j, tau);
            const int k = closest_multiple(e, 65278);
            if (off_whole((long double)(e) * k / 2) > quen::kNearWhole / 8) continue;
            ++found;
            for (const auto& [p, a] : {std::pair{0, k}, std::pair{k, 0}}) {
                const std::vector<int32_t> naive = naive_render_segment(p, a, d);
                const uint32_t total = uint32_t(naive.size());
                // The stretch about both samples of position j, at n - j
                // and n - 1 + j.
                const int n = d / 2;
                const uint32_t first = uint32_t(std::max(0, n - j - 3));
                const uint32_t count = std::min(total, uint32_t(n + j + 3)) - first;
                std::vector<uint16_t> out(count);
                renderer.render(p, a, d, first, count, out.data());
                for (uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i], naive[first + i]) << "P " << p << " A " << a << " D " << d
                                                        << " sample " << first + i;
            }
        }
    }
    EXPECT_GE(found, 3) << "positions near a whole number found";
}

// What each duration keeps is what its glide's shape reads: the row of its
// time constant, and that row's factors in sample order, the first half's
// negated, as many as a falling glide of that duration has samples.
TEST(BlockRenderer, TableGlidesHoldEachDurationsRowInSampleOrder) {
    const quen::GlideTable& table = quen::glide_table();
    const quen::TableGlides& glides = quen::table_glides();
    for (int d = 2; d <= quen::kLastTableDuration; ++d) {
        SCOPED_TRACE(testing::Message() << "duration " << d);
        const quen::GlideShape falling = quen::glide_shape(1000, 0, d);
        ASSERT_FALSE(falling.computed());
        const quen::TableGlides::Form& form = glides.form[d];
        EXPECT_EQ(form.first_half, falling.first_half);
        EXPECT_EQ(form.row, &table.entry[falling.row * quen::GlideTable::kColumns]);
        int k = 0;
        for (int j = falling.first_half; j >= 1; --j, ++k)
            ASSERT_EQ(form.factor[k], -table.factor(falling.row, j)) << "first half, position " << j;
        for (int j = 1; j <= falling.second_half; ++j, ++k)
            ASSERT_EQ(form.factor[k], table.factor(falling.row, j)) << "second half, position " << j;
    }
    EXPECT_TRUE(quen::glide_shape(1000, 0, quen::kLastTableDuration + 1).computed());
}

// Every duration of a table row, and the first computed ones, between
// levels that change from one segment to the next as a varied tone's do,
// and between round levels whose offsets lie a hair from a whole number;
// each segment whole and cut in two stretches at random, with every set of
// kernels this processor runs.
TEST(BlockRenderer, EveryTableDurationWithVaryingLevelsEqualsNaive) {
    std::vector<std::pair<std::string, const quen::GlideKernels*>> sets{
        {"portable", &quen::portable_glide_kernels()}};
    if (quen::avx2_glide_kernels() != nullptr) sets.push_back({"avx2", quen::avx2_glide_kernels()});
    if (quen::avx512_glide_kernels() != nullptr)
        sets.push_back({"avx512", quen::avx512_glide_kernels()});
    const uint32_t seed = 43;
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (const auto& [name, kernels] : sets) {
        quen::GlideRenderer renderer;
        renderer.use_kernels(*kernels);
        for (int d = 2; d <= 110; ++d) {
            SCOPED_TRACE(testing::Message() << name << ", seed " << seed << ", duration " << d);
            int level = 32639;
            for (int i = 0; i < 24; ++i) {
                const bool round = i % 4 == 3;
                const int swing = round ? 3125 * pick(1, 10)
                                        : int(pick(200, 32000) * (0.6 + 0.4 * pick(0, 1000) / 1000.0));
                const int centre = round ? 32500 : 32639;
                const int next = centre + (i % 2 == 0 ? swing : -swing);
                const std::vector<int32_t> naive = naive_render_segment(level, next, d);
                const uint32_t total = uint32_t(naive.size());
                renderer.set_sample_mask(i % 3 == 1 ? 0x8080 : 0);
                const uint16_t mask = i % 3 == 1 ? 0x8080 : 0;
                std::vector<uint16_t> whole(total), cut(total);
                renderer.render(level, next, d, 0, total, whole.data());
                const uint32_t at = uint32_t(pick(0, int(total)));
                renderer.render(level, next, d, 0, at, cut.data());
                renderer.render(level, next, d, at, total - at, cut.data() + at);
                for (uint32_t k = 0; k < total; ++k) {
                    ASSERT_EQ(whole[k], naive[k] ^ mask)
                        << "P " << level << " A " << next << " sample " << k << " (whole)";
                    ASSERT_EQ(cut[k], naive[k] ^ mask)
                        << "P " << level << " A " << next << " sample " << k << " (cut at " << at << ")";
                }
                level = next;
            }
        }
    }
}

// Segments one after another in one output, as a chunk holds them, through
// the queue of whole table glides with every set of kernels: glides that
// wait for one call, a full queue, repeats that are copied meanwhile, cut
// segments that are rendered at once, and levels whose samples lie near
// whole numbers, against the naive samples.
TEST(BlockRenderer, QueuedTableGlidesEqualNaive) {
    std::vector<std::pair<std::string, const quen::GlideKernels*>> sets{
        {"portable", &quen::portable_glide_kernels()}};
    if (quen::avx2_glide_kernels() != nullptr) sets.push_back({"avx2", quen::avx2_glide_kernels()});
    if (quen::avx512_glide_kernels() != nullptr)
        sets.push_back({"avx512", quen::avx512_glide_kernels()});
    const uint32_t seed = 44;
    for (const auto& [name, kernels] : sets) {
        std::mt19937 rng(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        struct Segment {
            int previous, next, duration;
        };
        std::vector<Segment> segments;
        int level = 32639;
        for (int i = 0; i < 300; ++i) {
            Segment s{level, 0, pick(2, quen::kLastTableDuration)};
            if (i >= 2 && i % 7 == 0) {
                s = segments[i - 2];  // a repeat of the one two before
            } else if (i % 5 == 4) {
                // Half-distances of multiples of 2^a x 5^5 between round levels: with
                // five-decimal factors, samples a hair from a whole number.
                const int round[] = {0, 50000, 25000, 62500, 12500, 37500, 6250, 56250, 3125, 65000};
                s.previous = round[pick(0, 9)];
                do s.next = round[pick(0, 9)];
                while (s.next == s.previous);
            } else {
                const int swing = int(pick(200, 32000) * (0.6 + 0.4 * pick(0, 1000) / 1000.0));
                s.next = 32639 + (i % 2 == 0 ? swing : -swing);
            }
            segments.push_back(s);
            level = s.next;
        }
        const uint16_t mask = 0x8080;
        std::vector<uint16_t> expected;
        for (const Segment& s : segments)
            for (int32_t v : naive_render_segment(s.previous, s.next, s.duration))
                expected.push_back(uint16_t(v ^ mask));
        std::vector<uint16_t> out(expected.size() + 1, 0xAAAA);
        quen::GlideRenderer renderer;
        renderer.use_kernels(*kernels);
        renderer.set_sample_mask(mask);
        size_t at = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const uint32_t total = quen::segment_sample_count(s.previous, s.next, s.duration);
            if (i % 13 == 12) {
                // A segment cut in two, as at a chunk's end and the next one's start.
                const uint32_t part = uint32_t(pick(1, int(total) - 1));
                renderer.render_queued(s.previous, s.next, s.duration, 0, part, out.data() + at);
                renderer.render_queued(s.previous, s.next, s.duration, part, total - part,
                                       out.data() + at + part);
            } else {
                renderer.render_queued(s.previous, s.next, s.duration, 0, total, out.data() + at);
            }
            at += total;
            if (i % 101 == 100) renderer.flush();
        }
        renderer.flush();
        ASSERT_EQ(at, expected.size());
        EXPECT_EQ(out.back(), 0xAAAA) << name << ": nothing is written past the output";
        out.pop_back();
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(out[k], expected[k]) << name << ", seed " << seed << ", sample " << k;
    }
}

}  // namespace
