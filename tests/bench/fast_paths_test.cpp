// The fast paths of the decoder against the naive literal implementation:
// the block renderer, the chunked and threaded rendering, and the three ways
// the converter gets the header's sample count. Seeded streams; each failure
// names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decoder.h"
#include "glide.h"
#include "glide_blocks.h"
#include "naive_quen.h"
#include "render_pipeline.h"
#include "wave_file.h"
#include "workloads.h"

namespace {

struct VectorSink : quen::ByteSink {
    std::vector<uint8_t> bytes;
    size_t blocks = 0;
    bool write(const uint8_t* data, size_t size) override {
        ++blocks;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
};

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, unsigned threads, size_t chunk) {
    VectorSink sink;
    auto decoder = std::make_unique<quen::Decoder>(sink, threads);
    for (size_t i = 0; i < stream.size(); i += chunk)
        EXPECT_TRUE(decoder->feed(stream.data() + i, std::min(chunk, stream.size() - i)));
    EXPECT_TRUE(decoder->finish());
    EXPECT_EQ(decoder->samples_written() * 2, sink.bytes.size());
    return sink.bytes;
}

// Levels and durations whose low or high byte is 255 cannot be stored.
int storable(int value) { return (value & 0xFF) == 0xFF ? value - 1 : value; }

void put_record(std::vector<uint8_t>& stream, int level, int duration) {
    level = storable(level);
    duration = storable(duration);
    for (int index : {level & 0xFF, level >> 8, duration & 0xFF, duration >> 8})
        stream.push_back(uint8_t(index ^ 0x80));
}

// Records with random levels and durations of every kind, 0x7F bytes between
// and inside records.
std::vector<uint8_t> random_records(uint32_t seed, size_t records, int longest) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stream;
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (size_t i = 0; i < records; ++i) {
        if (pick(0, 9) == 0) stream.push_back(0x7F);  // a stretch at the current level
        const int level = pick(0, 65278);
        const int kind = pick(0, 3);
        const int duration = kind == 0 ? pick(0, 12) : kind == 1 ? pick(2, 105) : pick(106, longest);
        std::vector<uint8_t> record;
        put_record(record, level, duration);
        for (size_t b = 0; b < 4; ++b) {
            stream.push_back(record[b]);
            if (b < 3 && pick(0, 15) == 0) stream.push_back(0x7F);  // skipped inside a record
        }
    }
    return stream;
}

TEST(FastPaths, DecoderEqualsNaiveForAnyThreadsAndFeeding) {
    struct Case {
        uint32_t seed;
        size_t records;
        int longest;
    };
    // Long segments make chunks split segments, short ones fill chunks with
    // many segments; both split at a 0x7F inside a record at times.
    const Case cases[] = {{1, 400, 3000}, {2, 60, 65278}, {3, 3000, 400}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = random_records(c.seed, c.records, c.longest);
        const std::vector<uint8_t> naive = naive_decode_samples(stream);
        ASSERT_GT(naive.size(), 4u * quen::RenderPipeline::kChunkSamples) << "several chunks";
        for (unsigned threads : {0u, 1u, 3u}) {
            for (size_t chunk : {size_t(1), size_t(5), size_t(4096), stream.size()}) {
                SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << threads
                                                << " threads, fed " << chunk << " bytes at a time");
                if (chunk == 1 && threads == 3) continue;  // slow under sanitizers, nothing new
                EXPECT_TRUE(decode(stream, threads, chunk) == naive);
            }
        }
    }
}

TEST(FastPaths, RandomBytesEqualNaive) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::vector<uint8_t> stream(600);
        for (uint8_t& b : stream) b = uint8_t(rng() % 5 == 0 ? 0x7F : rng());
        EXPECT_TRUE(decode(stream, 2, 7) == naive_decode_samples(stream));
    }
}

TEST(FastPaths, SegmentsExactlyFillingChunks) {
    // Segments whose counts add up to the chunk sizes exactly, then over.
    const int first = int(quen::RenderPipeline::kFirstChunkSamples);
    const int chunk = int(quen::RenderPipeline::kChunkSamples);
    std::vector<uint8_t> stream;
    put_record(stream, 1000, first / 2);
    put_record(stream, 3000, first / 2);  // fills the first chunk exactly
    put_record(stream, 2000, 60001);      // falling, odd: 60002 samples
    put_record(stream, 2000, chunk - 60002);  // fills the second exactly
    put_record(stream, 65278, 65278);     // crosses into a fourth chunk
    stream.push_back(0x7F);               // a stretch of the same length

    for (int i = 0; i < 3000; ++i) put_record(stream, i * 21, i % 4);  // one-sample segments
    // A stream opening with a segment longer than the short first chunk.
    std::vector<uint8_t> long_first;
    put_record(long_first, 40000, 65277);
    for (int i = 0; i < 100; ++i) put_record(long_first, i * 500, 100 + i);
    for (const std::vector<uint8_t>* s : {&stream, &long_first}) {
        const std::vector<uint8_t> naive = naive_decode_samples(*s);
        for (unsigned threads : {0u, 2u})
            for (size_t chunk_bytes : {size_t(3), s->size()}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, fed " << chunk_bytes);
                EXPECT_TRUE(decode(*s, threads, chunk_bytes) == naive);
            }
    }
}

// A sink whose file puts the first sample byte at `offset`; it notes where
// each block starts in that file.
struct OffsetSink : VectorSink {
    explicit OffsetSink(uint64_t offset) : offset(offset) {}
    bool write(const uint8_t* data, size_t size) override {
        starts.push_back(offset + bytes.size());
        return VectorSink::write(data, size);
    }
    uint64_t destination_offset() const override { return offset; }
    uint64_t offset;
    std::vector<uint64_t> starts;
};

TEST(FastPaths, BlocksAfterTheFirstStartOnPageBoundariesOfTheFile) {
    const std::vector<uint8_t> stream = random_records(41, 1500, 3000);
    const std::vector<uint8_t> naive = naive_decode_samples(stream);
    ASSERT_GT(naive.size(), 4u * quen::RenderPipeline::kChunkSamples) << "several chunks";
    // 44 is a wave file's header; an odd offset cannot be evened out by samples.
    for (uint64_t offset : {0u, 2u, 44u, 4094u, 4096u, 6000u, 45u}) {
        for (unsigned threads : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << threads << " threads");
            OffsetSink sink(offset);
            auto decoder = std::make_unique<quen::Decoder>(sink, threads);
            ASSERT_TRUE(decoder->feed(stream.data(), stream.size()));
            ASSERT_TRUE(decoder->finish());
            EXPECT_TRUE(sink.bytes == naive);
            ASSERT_GT(sink.starts.size(), 2u);
            if (offset % 2 != 0) continue;
            for (size_t i = 1; i < sink.starts.size(); ++i)
                EXPECT_EQ(sink.starts[i] % 4096, 0u) << "block " << i;
        }
    }
}

// The block renderer's samples for any stretch of a segment are the samples
// of the naive implementation at those places.
TEST(FastPaths, BlockRendererEqualsNaiveOnEveryStretch) {
    quen::GlideTable table;
    quen::build_glide_table(table);
    quen::GlideRenderer renderer(table);
    const uint32_t seed = 31;
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int i = 0; i < 3000; ++i) {
        const int p = pick(0, 65278);
        const int a = pick(0, 3) == 0 ? p : pick(0, 65278);
        const int d = pick(0, 1) == 0 ? pick(0, 120) : pick(0, 6000);
        const std::vector<int32_t> naive = naive_render_segment(p, a, d);
        const uint32_t total = quen::segment_sample_count(p, a, d);
        ASSERT_EQ(naive.size(), total);
        const uint32_t first = uint32_t(pick(0, int(total) - 1));
        const uint32_t count = uint32_t(pick(1, int(total - first)));
        std::vector<uint16_t> out(count);
        renderer.render(p, a, d, first, count, out.data());
        for (uint32_t k = 0; k < count; ++k)
            ASSERT_EQ(out[k], naive[first + k]) << "seed " << seed << " case " << i << ": P " << p
                                                << " A " << a << " D " << d << " sample " << first + k;
    }
}

// Levels whose half-distance is a multiple of 2^3 x 5^5 give offsets that are
// whole numbers in decimal, a hair away in binary: every such sample goes
// through the precise path.
TEST(FastPaths, SamplesNearWholeNumbersTakeThePrecisePath) {
    std::vector<uint8_t> stream;
    for (int d = 2; d <= 105; ++d) {
        put_record(stream, 50000, d);
        put_record(stream, 0, d);
        put_record(stream, 25000, d);
    }
    const std::vector<uint8_t> naive = naive_decode_samples(stream);
    EXPECT_TRUE(decode(stream, 0, stream.size()) == naive);
    // 0 to 50000 over 2 samples: 9196, where double arithmetic gives 9197.
    quen::GlideTable table;
    quen::build_glide_table(table);
    quen::GlideRenderer renderer(table);
    uint16_t out[2];
    renderer.render(0, 50000, 2, 0, 2, out);
    EXPECT_EQ(out[0], 9196);
    EXPECT_EQ(out[1], 40803);
}

// Threads of this process: one entry each in the process's task folder.
size_t thread_count() {
    using std::filesystem::directory_iterator;
    return size_t(std::distance(directory_iterator("/proc/self/task"), directory_iterator()));
}

// A decoder whose conversion is over holds no threads: a batch of
// conversions, or a player that keeps its decoder, leaves none behind.
TEST(FastPaths, RenderThreadsEndWithFinish) {
    const std::vector<uint8_t> stream = random_records(6, 3000, 400);
    decode(stream, 4, stream.size());  // brings in any thread of the runtime's own
    const size_t before = thread_count();
    VectorSink sink;
    auto decoder = std::make_unique<quen::Decoder>(sink, 4);
    ASSERT_TRUE(decoder->feed(stream.data(), stream.size()));
    ASSERT_TRUE(decoder->finish());
    EXPECT_EQ(thread_count(), before);
    EXPECT_TRUE(sink.bytes == naive_decode_samples(stream));
}

TEST(FastPaths, StopsAtTheFirstRefusedBlockWithThreads) {
    struct RefusingSink : quen::ByteSink {
        size_t blocks = 0;
        bool write(const uint8_t*, size_t) override { return ++blocks == 1; }
    } sink;
    const std::vector<uint8_t> stream = random_records(5, 400, 3000);
    auto decoder = std::make_unique<quen::Decoder>(sink, 3);
    const bool fed = decoder->feed(stream.data(), stream.size());
    EXPECT_FALSE(fed && decoder->finish());
    EXPECT_FALSE(decoder->finish());
    EXPECT_EQ(sink.blocks, 2u) << "no block is offered after a refusal";
}

// ---------------------------------------------------------------- converter

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr ? base : "/tmp") + "/quen-fast-paths.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~TempDir() {
        for (const std::string& f : files_) unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::vector<uint8_t> read_all(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 14];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Runs convert_fd with a pipe at either end where asked; returns the output.
std::vector<uint8_t> convert_through(const std::string& in_path, bool pipe_in, bool pipe_out,
                                     const std::string& out_path) {
    const std::vector<uint8_t> stream = [&] {
        const int fd = open(in_path.c_str(), O_RDONLY);
        std::vector<uint8_t> bytes = read_all(fd);
        close(fd);
        return bytes;
    }();
    int in_fd = -1;
    int in_pipe[2] = {-1, -1};
    pid_t feeder = -1;
    if (pipe_in) {
        EXPECT_EQ(pipe(in_pipe), 0);
        feeder = fork();
        if (feeder == 0) {
            close(in_pipe[0]);
            size_t done = 0;
            while (done < stream.size()) {
                const ssize_t put = write(in_pipe[1], stream.data() + done, stream.size() - done);
                if (put <= 0) _exit(1);
                done += size_t(put);
            }
            _exit(0);
        }
        close(in_pipe[1]);
        in_fd = in_pipe[0];
    } else {
        in_fd = open(in_path.c_str(), O_RDONLY);
    }
    std::vector<uint8_t> result;
    if (pipe_out) {
        int out_pipe[2];
        EXPECT_EQ(pipe(out_pipe), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            close(out_pipe[1]);
            const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const std::vector<uint8_t> bytes = read_all(out_pipe[0]);
            _exit(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
        }
        close(out_pipe[0]);
        EXPECT_TRUE(quen::convert_fd(in_fd, out_pipe[1], {}).ok());
        close(out_pipe[1]);
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_EQ(status, 0);
        const int fd = open(out_path.c_str(), O_RDONLY);
        result = read_all(fd);
        close(fd);
    } else {
        const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_TRUE(quen::convert_fd(in_fd, out_fd, {}).ok());
        lseek(out_fd, 0, SEEK_SET);
        result = read_all(out_fd);
        close(out_fd);
    }
    close(in_fd);
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    return result;
}

TEST(FastPaths, EveryWayToTheHeaderGivesTheNaiveFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const quen::bench::Workload mixed = quen::bench::mixed_workload(400000, 41);
    const quen::bench::Workload edge = quen::bench::edge_workload(42);
    for (const quen::bench::Workload* w : {&mixed, &edge}) {
        const std::string in = dir.file(w->name + ".quen");
        write_file(in, w->stream);
        const std::vector<uint8_t> naive = naive_wave_file(w->stream);
        ASSERT_EQ(naive.size(), 44 + 2 * w->samples);
        struct Way {
            bool pipe_in, pipe_out;
            const char* name;
        };
        // File out: header written last. Pipe out: counted first, on a
        // thread of its own from a file, over a copy from a pipe.
        const Way ways[] = {{false, false, "file to file"}, {true, false, "pipe to file"},
                            {false, true, "file to pipe"}, {true, true, "pipe to pipe"}};
        for (const Way& way : ways) {
            SCOPED_TRACE(testing::Message() << w->name << ", " << way.name);
            const std::string out = dir.file(w->name + "-" + std::to_string(&way - ways) + ".wav");
            EXPECT_TRUE(convert_through(in, way.pipe_in, way.pipe_out, out) == naive);
        }
    }
}

TEST(FastPaths, EmptyStreamGivesTheBareHeaderEveryWay) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.file("empty.quen");
    write_file(in, {0x01, 0x02});  // an incomplete record only
    const std::vector<uint8_t> naive = naive_wave_file({0x01, 0x02});
    ASSERT_EQ(naive.size(), 44u);
    for (bool pipe_out : {false, true}) {
        SCOPED_TRACE(pipe_out ? "to a pipe" : "to a file");
        EXPECT_TRUE(convert_through(in, false, pipe_out, dir.file(pipe_out ? "p.wav" : "f.wav")) == naive);
    }
}

TEST(FastPaths, FullDiskIsReportedOnEveryPath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.file("in.quen");
    write_file(in, random_records(7, 300, 3000));
    const int in_fd = open(in.c_str(), O_RDONLY);
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const quen::Status status = quen::convert_fd(in_fd, full, {});
    EXPECT_EQ(status.kind, quen::ErrorKind::output_write);
    close(full);
    close(in_fd);
}

}  // namespace
