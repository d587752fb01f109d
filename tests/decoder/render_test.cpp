// The decoder's fast paths against the naive literal implementation: the
// block renderer, the chunks, the helpers of the shared pool. Seeded
// streams; each failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include "chunker.h"
#include "decoding.h"
#include "glide.h"
#include "glide_blocks.h"
#include "naive_quen.h"
#include "stream_builder.h"
#include "wave_samples.h"
#include "processors.h"

namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, unsigned threads, size_t chunk) {
    return test_support::decode_in_pieces(stream, threads, chunk);
}

using stream_builder::random_records;
void put_record(std::vector<uint8_t>& stream, int level, int duration) {
    stream_builder::append_storable_record(stream, level, duration);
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
        ASSERT_GT(naive.size(), 4u * quen::Chunk::kSamples) << "several chunks";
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
    const int first = int(quen::Chunk::kFirstSamples);
    const int chunk = int(quen::Chunk::kSamples);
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

// The block renderer's samples for any stretch of a segment are the samples
// of the naive implementation at those places.
TEST(FastPaths, BlockRendererEqualsNaiveOnEveryStretch) {
    quen::GlideRenderer renderer;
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
    quen::GlideRenderer renderer;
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

// Helpers come from one pool shared by the whole process: many decoders
// alive at once, each asking for helpers, add no more threads than the
// largest number any of them asked for.
TEST(FastPaths, DecodersShareOnePoolOfHelpers) {
    const std::vector<uint8_t> stream = random_records(6, 3000, 400);
    const size_t before = thread_count();
    constexpr unsigned kHelpers = 3;
    struct Counting : quen::SampleSink {
        uint64_t samples = 0;
        bool write(quen::SampleBlock block) override {
            samples += block.count;
            return true;
        }
    };
    std::vector<std::unique_ptr<Counting>> sinks;
    std::vector<std::unique_ptr<quen::Decoder>> decoders;
    for (int i = 0; i < 20; ++i) {
        sinks.push_back(std::make_unique<Counting>());
        decoders.push_back(std::make_unique<quen::Decoder>(*sinks.back(), kHelpers));
        ASSERT_TRUE(decoders.back()->feed(stream.data(), stream.size()));
    }
    for (auto& decoder : decoders) ASSERT_TRUE(decoder->finish());
    EXPECT_LE(thread_count(), before + std::max(kHelpers, quen::Decoder::default_render_threads()));
    EXPECT_EQ(sinks.back()->samples, decoders.back()->samples_written());
}

// Conversion after conversion takes its helpers from the same pool.
TEST(FastPaths, LaterConversionsReuseThePool) {
    const std::vector<uint8_t> stream = random_records(6, 3000, 400);
    const std::vector<uint8_t> naive = naive_decode_samples(stream);
    const size_t before = thread_count();
    constexpr unsigned kHelpers = 4;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(decode(stream, kHelpers, stream.size()) == naive);
    EXPECT_LE(thread_count(), before + std::max(kHelpers, quen::Decoder::default_render_threads()));
}

// Decoders on several threads at once share the pool; each gets its own
// stream's samples.
TEST(FastPaths, DecodersOnManyThreadsAtOnce) {
    std::vector<std::vector<uint8_t>> streams, naive, decoded(6);
    for (uint32_t seed = 20; seed < 26; ++seed) {
        streams.push_back(random_records(seed, 800, 3000));
        naive.push_back(naive_decode_samples(streams.back()));
    }
    std::vector<std::thread> callers;
    for (size_t i = 0; i < streams.size(); ++i)
        callers.emplace_back([&, i] { decoded[i] = decode(streams[i], 3, 4096); });
    for (std::thread& caller : callers) caller.join();
    for (size_t i = 0; i < streams.size(); ++i) EXPECT_TRUE(decoded[i] == naive[i]) << "stream " << i;
}

// A stream that fits in the first chunks is rendered on the caller's thread:
// starting a thread would take longer than rendering it.
TEST(FastPaths, ShortStreamStartsNoThread) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 400; ++i) put_record(stream, (i % 2) * 30000, 100);  // 40,000 samples
    const size_t before = thread_count();
    EXPECT_TRUE(decode(stream, 8, stream.size()) == naive_decode_samples(stream));
    EXPECT_EQ(thread_count(), before);
}

// Runs body in a fresh process, the test program started again for this test
// alone (a fork would inherit the helper pool, and its record of threads, that
// earlier tests of this process started), and expects it to exit with 0;
// `codes` tells what the other exit statuses mean.
template <class Body>
void expect_success_in_a_fresh_process(Body body, const char* codes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(body()), testing::ExitedWithCode(0), "") << codes;
}

// A tone, whose samples are mostly copies of the segments before, renders
// faster than it is written: no helper starts for it, however long it is.
// A stream of glides that must all be formed asks for its helpers.
TEST(FastPaths, HelpersStartOnlyForStreamsCostlyToRender) {
    std::vector<uint8_t> tone;
    for (int i = 0; i < 60000; ++i) put_record(tone, 30000 + (i % 2 ? 5000 : -5000), 50);
    const std::vector<uint8_t> glides = random_records(6, 3000, 400);
    ASSERT_GT(naive_decode_samples(tone).size(), 20u * quen::Chunk::kSamples);
    expect_success_in_a_fresh_process(
        [&] {
            // A fresh process: its pool starts no thread before it is asked.
            if (decode(tone, 3, 4096) != naive_decode_samples(tone)) return 2;
            if (thread_count() != 1) return 3;
            if (decode(glides, 3, 4096) != naive_decode_samples(glides)) return 2;
            return thread_count() > 1 ? 0 : 4;
        },
        "2: wrong samples; 3: a helper started for the tone; 4: none for the glides");
}

// The helpers are counted from the processors the process may use: under
// an affinity mask of one processor there is none to spare.
TEST(FastPaths, ProcessorsComeFromTheAffinityMask) {
    expect_success_in_a_fresh_process(
        [] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) return 2;
            return quen::count_usable_processors() == 1 ? 0 : 1;
        },
        "2: the mask could not be set; 1: more than one processor counted");
}

// The processors a thread of this process may run on, as the system lists them.
std::string allowed_processors(const std::string& task) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cpus_allowed_list:", 0) == 0) return line;
    return {};
}

// Whether every thread of this process comes to have the processors of
// `list` within ten seconds: a helper that has not run yet still has the
// mask it started with.
bool all_threads_come_to(const std::string& list) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        int others = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            others += allowed_processors(task.path().filename().string()) != list;
        if (others == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Helpers start away from their starter's processor, and then take the
// starter's processors back: none stays kept off one of them.
TEST(FastPaths, HelpersEndUpWithTheProcessorsOfTheirStarter) {
    const std::vector<uint8_t> stream = random_records(6, 3000, 400);
    expect_success_in_a_fresh_process(
        [&] {
            // A fresh process: its pool starts its helpers here.
            if (decode(stream, 3, stream.size()).empty()) return 2;
            const std::string mine = allowed_processors(std::to_string(gettid()));
            if (mine.empty()) return 3;
            if (thread_count() < 2) return 1;
            return all_threads_come_to(mine) ? 0 : 1;
        },
        "1: no helper, or one kept other processors; 2: no samples; 3: no list to compare");
}

// While helpers render a stream, the feeding thread stays on its processor
// within the decoder's calls, and the helpers keep off that processor. The
// thread has its own mask again when a call returns, the helpers theirs
// once the stream is finished.
TEST(FastPaths, TheFeedingThreadKeepsItsProcessorFromTheHelpers) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_COUNT(&mine) < 3) GTEST_SKIP() << "needs three processors";
    // About 300 chunks of formed glides, so that helpers write many of them.
    const std::vector<uint8_t> stream = random_records(7, 20000, 3000);
    expect_success_in_a_fresh_process(
        [&] {
            // On a helper's writes: was the feeding thread on one
            // processor, and the writing helper kept off it?
            struct WatchingSink : quen::SampleSink {
                const pid_t feeder = gettid();
                std::atomic<int> kept_off{0}, allowed_on{0};
                bool write(quen::SampleBlock) override {
                    if (gettid() == feeder) return true;
                    cpu_set_t own, feeders, own_after;
                    if (sched_getaffinity(0, sizeof own, &own) != 0 ||
                        sched_getaffinity(feeder, sizeof feeders, &feeders) != 0 ||
                        sched_getaffinity(0, sizeof own_after, &own_after) != 0 ||
                        !CPU_EQUAL(&own, &own_after) || CPU_COUNT(&feeders) != 1)
                        return true;
                    CPU_AND(&own, &own, &feeders);
                    ++(CPU_COUNT(&own) == 0 ? kept_off : allowed_on);
                    return true;
                }
            } sink;
            quen::Decoder decoder(sink, 2);
            if (!decoder.feed(stream.data(), stream.size())) return 2;
            cpu_set_t after_feed;
            if (sched_getaffinity(0, sizeof after_feed, &after_feed) != 0 || !CPU_EQUAL(&after_feed, &mine))
                return 3;
            if (!decoder.finish()) return 2;
            if (sink.allowed_on != 0) return 4;
            if (sink.kept_off == 0) return 5;
            return all_threads_come_to(allowed_processors(std::to_string(gettid()))) ? 0 : 6;
        },
        "2: decoding failed; 3: the feeding thread kept one processor after its call; 4: a helper "
        "could run on the feeding thread's processor; 5: no helper write saw the feeding thread kept; "
        "6: a helper stayed off a processor after the stream");
}

TEST(FastPaths, StopsAtTheFirstRefusedBlockWithThreads) {
    struct RefusingSink : quen::SampleSink {
        size_t blocks = 0;
        bool write(quen::SampleBlock) override { return ++blocks == 1; }
    } sink;
    const std::vector<uint8_t> stream = random_records(5, 400, 3000);
    quen::Decoder decoder(sink, 3);
    const bool fed = decoder.feed(stream.data(), stream.size());
    EXPECT_FALSE(fed && decoder.finish());
    EXPECT_FALSE(decoder.finish());
    EXPECT_EQ(sink.blocks, 2u) << "no block is offered after a refusal";
}


// A sink that keeps the end of the last block of every call, pointing into
// the decoder's samples, and checks at the next call that nobody touched
// them meanwhile: the scheduler must leave that slot alone until then.
class EndKeepingSink final : public quen::SampleSink {
public:
    void prepare(quen::SampleBlock block) noexcept override {
        quen::encode_wave_samples(block.samples, block.count);
    }
    bool write_blocks(const quen::SampleBlock* blocks, size_t count) override {
        // Time for the other threads to refill and render a slot freed too early.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        check_kept();
        out_.insert(out_.end(), kept_copy_.begin(), kept_copy_.end());
        for (size_t i = 0; i < count; ++i) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(blocks[i].samples);
            size_t size = 2 * blocks[i].count;
            kept_ = nullptr;
            kept_copy_.clear();
            if (i + 1 == count) {
                // Keep a part of the block that changes with its length.
                const size_t keep = size / 3;
                size -= keep;
                kept_ = bytes + size;
                kept_copy_.assign(kept_, kept_ + keep);
            }
            out_.insert(out_.end(), bytes, bytes + size);
        }
        return true;
    }
    bool write(quen::SampleBlock block) override { return write_blocks(&block, 1); }
    bool keeps_last_block_end() const override { return true; }
    bool write_kept() override {
        ++kept_writes_;
        check_kept();
        out_.insert(out_.end(), kept_copy_.begin(), kept_copy_.end());
        kept_copy_.clear();
        kept_ = nullptr;
        return true;
    }
    const std::vector<uint8_t>& bytes() const { return out_; }
    int kept_writes() const { return kept_writes_; }
    bool kept_memory_changed() const { return changed_; }

private:
    void check_kept() {
        if (kept_ != nullptr && !std::equal(kept_copy_.begin(), kept_copy_.end(), kept_)) changed_ = true;
    }
    std::vector<uint8_t> out_;
    const uint8_t* kept_ = nullptr;
    std::vector<uint8_t> kept_copy_;
    int kept_writes_ = 0;
    bool changed_ = false;
};

TEST(FastPaths, TheSlotOfAKeptBlockEndStaysUntouchedUntilTheNextWrite) {
    // A tone first, rendered on the caller's thread alone, then glides that
    // ask for helpers: the kept slot passes from the one way to the other.
    std::vector<uint8_t> stream;
    for (int i = 0; i < 12000; ++i) put_record(stream, 30000 + (i % 2 ? 5000 : -5000), 50);
    const std::vector<uint8_t> glides = random_records(11, 24000, 400);
    stream.insert(stream.end(), glides.begin(), glides.end());
    const std::vector<uint8_t> naive = naive_decode_samples(stream);
    ASSERT_GT(naive.size(), 2u * 20 * quen::Chunk::kSamples) << "slots used again and again";
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " helpers");
        EndKeepingSink sink;
        quen::Decoder decoder(sink, threads);
        for (size_t i = 0; i < stream.size(); i += 1000)
            ASSERT_TRUE(decoder.feed(stream.data() + i, std::min<size_t>(1000, stream.size() - i)));
        ASSERT_TRUE(decoder.finish());
        EXPECT_FALSE(sink.kept_memory_changed());
        EXPECT_EQ(sink.kept_writes(), 1);
        EXPECT_TRUE(sink.bytes() == naive);
    }
}

}  // namespace
