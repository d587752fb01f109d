// The real decoder against the naive one, on seeded random and structured
// streams, fed whole, in random chunks and one byte at a time, and through
// the file edge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include <quen/wave_file.h>
#include "same_samples.h"
#include "naive_quen.h"
#include "segment_reader.h"
#include "stream_builder.h"
#include "scratch_folder.h"
#include "sample_counter.h"
#include "workloads.h"

using stream_builder::append_record;
using stream_builder::byte_of_index;
using test_support::same_samples;

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------- real decode

enum class Feeding { whole, random_chunks, byte_by_byte };

// How the real decoder is driven: how the stream is cut, and how many helper
// threads render (kDefaultThreads: the decoder's own choice).
constexpr int kDefaultThreads = -1;
struct Way {
    Feeding feeding;
    int render_threads;
};

std::string way_name(const Way& way) {
    std::string name;
    switch (way.feeding) {
    case Feeding::whole: name = "whole"; break;
    case Feeding::random_chunks: name = "random chunks"; break;
    case Feeding::byte_by_byte: name = "one byte at a time"; break;
    }
    if (way.render_threads == kDefaultThreads) return name + ", default threads";
    return name + ", " + std::to_string(way.render_threads) + " render threads";
}

// Decodes with the real decoder; also checks that its sample count agrees
// with the bytes it handed over.
Bytes real_decode(const Bytes& stream, const Way& way, uint32_t chunk_seed) {
    Bytes bytes;
    quen::WaveBytesSink sink(bytes);
    quen::Decoder decoder(sink, way.render_threads == kDefaultThreads
                                    ? quen::Decoder::default_render_threads()
                                    : unsigned(way.render_threads));
    std::mt19937 rng(chunk_seed);
    size_t at = 0;
    while (at < stream.size()) {
        size_t size = stream.size() - at;
        if (way.feeding == Feeding::byte_by_byte) size = 1;
        if (way.feeding == Feeding::random_chunks) {
            // Mostly small chunks, sometimes empty ones, sometimes large.
            size_t limit = rng() % 8 == 0 ? 5000 : 7;
            size = std::min(size, size_t(rng() % (limit + 1)));
        }
        EXPECT_TRUE(decoder.feed(stream.data() + at, size));
        at += size;
    }
    EXPECT_TRUE(decoder.finish());
    EXPECT_EQ(decoder.samples_written() * 2, bytes.size());
    return bytes;
}

// -------------------------------------------------------------- comparison

// Compares the real decoder, driven in several ways, and its sample counter
// against the naive decode.
void expect_matches_naive(const Bytes& stream, uint32_t seed, bool also_byte_by_byte = true) {
    const Bytes naive = naive_decode_samples(stream);
    const Way ways[] = {
        {Feeding::whole, kDefaultThreads},       {Feeding::whole, 0},
        {Feeding::random_chunks, 1},             {Feeding::random_chunks, 3},
        {Feeding::byte_by_byte, kDefaultThreads},
    };
    for (const Way& way : ways) {
        if (way.feeding == Feeding::byte_by_byte && !also_byte_by_byte) continue;
        SCOPED_TRACE(way_name(way));
        EXPECT_TRUE(same_samples(stream, real_decode(stream, way, seed), naive));
    }
    quen::SampleCounter counter;
    counter.feed(stream.data(), stream.size());
    EXPECT_EQ(counter.samples(), naive.size() / 2) << "sample counter";
}

// -------------------------------------------------------------- generators

// A value 0..65278 whose two parts each have an index (0..254).
int random_carried_value(std::mt19937& rng, int high_limit = 254) {
    int low = int(rng() % 255);
    int high = int(rng() % (high_limit + 1));
    return high * 256 + low;
}

int random_level(std::mt19937& rng, int previous) {
    switch (rng() % 10) {
    case 0: return 0;
    case 1: return 65278;
    case 2: return previous;  // equal levels
    case 3: {                 // a near neighbour, avoiding a low part of 255
        int near = std::clamp(previous + int(rng() % 5) - 2, 0, 65278);
        return near % 256 == 255 ? near - 1 : near;
    }
    default: return random_carried_value(rng);
    }
}

// Durations in mixed ranges: single samples and row 1, table rows, computed
// factors, and now and then a very long segment.
int random_duration(std::mt19937& rng) {
    uint32_t pick = rng() % 100;
    if (pick < 35) return int(rng() % 12);
    if (pick < 70) return 12 + int(rng() % 94);
    if (pick < 98) {
        int d = 106 + int(rng() % 2895);
        return d % 256 == 255 ? d + 1 : d;
    }
    return random_carried_value(rng);
}

Bytes random_records(std::mt19937& rng, int count, int escape_percent) {
    Bytes stream;
    int level = 0;
    for (int i = 0; i < count; ++i) {
        level = random_level(rng, level);
        Bytes record;
        append_record(record, level, random_duration(rng));
        for (uint8_t b : record) {
            // 0x7F inside and between records.
            while (int(rng() % 100) < escape_percent) stream.push_back(0x7F);
            stream.push_back(b);
        }
    }
    if (rng() % 2) stream.push_back(byte_of_index(int(rng() % 255)));  // incomplete record
    return stream;
}

// Arbitrary bytes; 0x7F comes often. The high parts are mostly small so that
// durations stay short enough for many seeds.
Bytes random_bytes(std::mt19937& rng, size_t length) {
    Bytes stream;
    for (size_t i = 0; i < length; ++i) {
        uint32_t pick = rng() % 100;
        if (pick < 20) stream.push_back(0x7F);
        else if (pick < 82) stream.push_back(byte_of_index(int(rng() % 3)));
        else if (pick < 97) stream.push_back(byte_of_index(int(rng() % 255)));
        else stream.push_back(uint8_t(rng()));
    }
    return stream;
}

// --------------------------------------------------------------- the tests

TEST(DecoderVsNaive, FullyRandomShortStreams) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Bytes stream;
        size_t length = rng() % 13;
        for (size_t i = 0; i < length; ++i) {
            stream.push_back(rng() % 4 == 0 ? 0x7F : uint8_t(rng()));
        }
        expect_matches_naive(stream, seed);
    }
}

TEST(DecoderVsNaive, RandomBytesWithFrequentEscapes) {
    for (uint32_t seed = 100; seed < 160; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        expect_matches_naive(random_bytes(rng, 1 + rng() % 150), seed);
    }
}

TEST(DecoderVsNaive, RandomRecords) {
    for (uint32_t seed = 200; seed < 230; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        expect_matches_naive(random_records(rng, 60, seed % 3 == 0 ? 0 : 4), seed);
    }
}

TEST(DecoderVsNaive, EveryTableDurationWithRandomLevels) {
    // Durations 0..110 cover every table row and the switch to computed
    // factors; many level pairs probe the extended-precision truncation.
    const uint32_t seed = 300;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Bytes stream;
    int level = 0;
    for (int d = 0; d <= 110; ++d) {
        for (int i = 0; i < 120; ++i) {
            level = random_level(rng, level);
            append_record(stream, level, d);
        }
    }
    expect_matches_naive(stream, seed, false);
}

TEST(DecoderVsNaive, LongSegmentsBetweenExtremes) {
    // Full-range glides up and down, durations from computed factors to the
    // longest one a record carries.
    Bytes stream;
    for (int d : {106, 107, 1000, 1001, 4095, 4097, 30001, 65277, 65278}) {
        append_record(stream, 65278, d);
        append_record(stream, 0, d);
        append_record(stream, 32768, d);
    }
    expect_matches_naive(stream, 400, false);
}

TEST(DecoderVsNaive, ToneLikeStreams) {
    for (uint32_t seed = 500; seed < 506; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Bytes stream;
        for (int note = 0; note < 12; ++note) {
            // A square-ish wave: two levels around the middle, a fixed
            // half-period, then a pause held by repeated 0x7F bytes.
            int amplitude = 1 + int(rng() % 20000);
            int half_period = 2 + int(rng() % 200);
            if (half_period % 256 == 255) ++half_period;
            int high = 32639 + amplitude, low = 32639 - amplitude;
            if (high % 256 == 255) --high;
            if (low % 256 == 255) --low;
            for (int period = 0; period < 20; ++period) {
                append_record(stream, high, half_period);
                append_record(stream, low, half_period);
            }
            append_record(stream, 32639, 10);
            for (int rest = int(rng() % 4); rest > 0; --rest) stream.push_back(0x7F);
        }
        expect_matches_naive(stream, seed);
    }
}

TEST(DecoderVsNaive, VariedToneWorkload) {
    // The benchmark's varied tone: every half-period ends on a level of its
    // own, so nearly every segment is rendered afresh from its duration's
    // kept factors rather than copied.
    for (uint32_t seed : {801u, 802u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const quen::bench::Workload w = quen::bench::varied_tone_workload(3 * 44100, seed);
        expect_matches_naive(w.stream, seed, seed == 801);
    }
}

// The block count of whole records against the naive decoder's samples:
// durations around each rule's edge, equal, rising and falling levels, and
// the level the block starts from set by a one-sample record before it;
// by every way of counting the processor has.
TEST(DecoderVsNaive, BlockCountOfWholeRecords) {
    std::mt19937 rng(51);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const int edges[] = {0, 1, 2, 3, 4, 5, 105, 106, 107, 3001};
    auto storable = [](int value) { return (value & 0xFF) == 0xFF ? value - 1 : value; };
    for (int trial = 0; trial < 60; ++trial) {
        const int start_level = storable(pick(0, 65278));
        size_t n = size_t(pick(1, int(quen::kRecordBlock) - 1));
        Bytes prefix;
        append_record(prefix, start_level, 0);
        Bytes block;
        int level = start_level;
        for (size_t i = 0; i < n; ++i) {
            const int kind = pick(0, 2);
            level = storable(kind == 0 ? level : kind == 1 ? pick(0, 65278) : pick(0, 1) * 65278);
            append_record(block, level, pick(0, 1) == 0 ? edges[pick(0, 9)] : pick(0, 254));
        }
        // One of the longest durations in each block, falling or rising at random.
        append_record(block, storable(pick(0, 65278)), 65277 + pick(0, 1));
        ++n;
        Bytes stream = prefix;
        stream.insert(stream.end(), block.begin(), block.end());
        const size_t naive_samples = naive_decode_samples(stream).size() / 2 - 1;
        ASSERT_EQ(quen::clean_records_samples(block.data(), n, start_level), naive_samples)
            << "trial " << trial;
        // Each way of counting that this processor has, the fastest above.
        for (quen::CountingPath path : {quen::CountingPath::plain, quen::CountingPath::avx2}) {
            if (!quen::counting_path_available(path)) continue;
            ASSERT_EQ(quen::clean_records_samples(path, block.data(), n, start_level), naive_samples)
                << "trial " << trial << ", counting path " << int(path);
        }
    }
}

TEST(DecoderVsNaive, NoStateCarriesOverBetweenDecoders) {
    // A stream that begins with 0x7F takes its first duration from the
    // duration-low latch: 0 in every decoder, whatever an earlier one read.
    Bytes earlier = stream_builder::records({{1000, 5}, {3000, 200}});
    Bytes escape_first = {0x7F, 0x7F, 0x68, 0x83, 0x84, 0x80};  // 2 stretches, then 1000 over 4
    for (const Bytes& stream : {earlier, escape_first, earlier, escape_first}) {
        EXPECT_TRUE(same_samples(stream, real_decode(stream, {Feeding::whole, 0}, 1),
                                 naive_decode_samples(stream)));
    }
}

// --------------------------------------------------------------- file edge

class FileEdgeVsNaive : public ScratchFolderTest {};

TEST_F(FileEdgeVsNaive, ConvertFileWritesTheNaiveWaveFile) {
    for (uint32_t seed = 600; seed < 606; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Bytes stream = seed == 600 ? Bytes{} : random_records(rng, 20, 5);
        write_file(dir + "in.quen", stream);
        quen::ConvertReport report;
        quen::Status status = quen::convert_file((dir + "in.quen").c_str(),
                                                 (dir + "out.wav").c_str(), {}, &report);
        ASSERT_TRUE(status.ok()) << status.message();
        Bytes expected = naive_wave_file(stream);
        Bytes real = read_file(dir + "out.wav");
        ASSERT_GE(real.size(), 44u);
        EXPECT_EQ(Bytes(real.begin(), real.begin() + 44), Bytes(expected.begin(), expected.begin() + 44))
            << "header";
        EXPECT_TRUE(same_samples(stream, Bytes(real.begin() + 44, real.end()),
                                 Bytes(expected.begin() + 44, expected.end())));
        EXPECT_EQ(report.samples, (expected.size() - 44) / 2);
        EXPECT_FALSE(report.sizes_clamped);

        // The naive file edge, reading and writing byte by byte, agrees too.
        ASSERT_EQ(naive_convert_file((dir + "in.quen").c_str(), (dir + "naive.wav").c_str()), 0);
        EXPECT_TRUE(read_file(dir + "naive.wav") == real);
    }
}

TEST_F(FileEdgeVsNaive, ConvertFdFromAPipeIntoAPipe) {
    // The header must hold the true sizes although neither end can seek.
    const uint32_t seed = 700;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Bytes stream = random_records(rng, 30, 5);
    ASSERT_LT(stream.size(), 4096u) << "must fit in the pipe buffer";

    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(write(in_pipe[1], stream.data(), stream.size()), ssize_t(stream.size()));
    close(in_pipe[1]);

    Bytes real;
    std::thread reader([&] {
        uint8_t buffer[65536];
        for (ssize_t got; (got = read(out_pipe[0], buffer, sizeof buffer)) > 0;) {
            real.insert(real.end(), buffer, buffer + got);
        }
    });
    quen::ConvertReport report;
    quen::Status status = quen::convert_fd(in_pipe[0], out_pipe[1], {}, &report);
    close(out_pipe[1]);
    reader.join();
    close(in_pipe[0]);
    close(out_pipe[0]);

    ASSERT_TRUE(status.ok()) << status.message();
    Bytes expected = naive_wave_file(stream);
    ASSERT_GE(real.size(), 44u);
    EXPECT_EQ(Bytes(real.begin(), real.begin() + 44), Bytes(expected.begin(), expected.begin() + 44));
    EXPECT_TRUE(same_samples(stream, Bytes(real.begin() + 44, real.end()),
                             Bytes(expected.begin() + 44, expected.end())));
    EXPECT_EQ(report.samples, (expected.size() - 44) / 2);
}

TEST_F(FileEdgeVsNaive, SizeFieldsClampJustPastTheLimit) {
    // 0 -> 1000 over 4, 1000 -> 0 over 5: 10 samples, RIFF size 56.
    Bytes stream = stream_builder::records({{1000, 4}, {0, 5}});
    const Bytes expected = naive_wave_file(stream);
    ASSERT_EQ(expected.size(), 64u);
    struct Case {
        uint64_t limit;
        bool clamped;
    };
    for (Case c : {Case{56, false}, Case{55, true}}) {
        SCOPED_TRACE(testing::Message() << "size field limit " << c.limit);
        write_file(dir + "in.quen", stream);
        int in_fd = open((dir + "in.quen").c_str(), O_RDONLY);
        int out_fd = open((dir + "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(in_fd, 0);
        ASSERT_GE(out_fd, 0);
        quen::ConvertOptions options;
        options.size_field_limit = c.limit;
        quen::ConvertReport report;
        quen::Status status = quen::convert_fd(in_fd, out_fd, options, &report);
        close(in_fd);
        close(out_fd);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(report.sizes_clamped, c.clamped);

        Bytes want = expected;
        if (c.clamped) {
            for (size_t at : {4, 40}) std::fill(want.begin() + at, want.begin() + at + 4, 0xFF);
        }
        EXPECT_EQ(read_file(dir + "out.wav"), want);
    }
}

}  // namespace
