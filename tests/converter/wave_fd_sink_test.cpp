// The wave writer's aligned writes: a write that crosses a boundary of the
// file inside its last block ends on that boundary, the rest of the block
// is kept (in the caller's memory) for the next write or write_kept(), and
// nothing is lost, reordered or written twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <random>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "wave_fd_sink.h"

namespace {

using quen::SampleBlock;
using quen::WaveFdSink;
constexpr size_t kAlignment = WaveFdSink::kWriteAlignment;

// A pipe wide enough to take every write of a test at once, so that what a
// call has written can be read back right after it.
struct WidePipe {
    WidePipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        ok = fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= int(3 * kAlignment);
    }
    ~WidePipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void drain_into(std::vector<uint8_t>& out) {
        int pending = 0;
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &pending), 0);
        std::vector<uint8_t> block(static_cast<size_t>(pending));
        ASSERT_EQ(read(fds[0], block.data(), block.size()), ssize_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

TEST(WaveFdSink, AlignedWritesEndOnBoundariesAndLoseNothing) {
    // Start offsets: after a header, on a boundary, just before one, past one.
    const uint64_t starts[] = {44, 0, kAlignment - 1, kAlignment + 7};
    std::mt19937 rng(20261222);
    for (uint64_t start : starts) {
        SCOPED_TRACE(start);
        WidePipe pipe;
        ASSERT_TRUE(pipe.ok);
        WaveFdSink sink(pipe.fds[1]);
        sink.align_writes(start);
        ASSERT_TRUE(sink.keeps_last_block_end());
        std::vector<uint8_t> expected, written;
        std::list<std::vector<uint16_t>> storage;  // every block's samples, alive to the end
        for (int call = 0; call < 60; ++call) {
            // One to three blocks of 0 to 0.6 boundaries' worth of samples.
            std::vector<SampleBlock> blocks;
            const int count = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int b = 0; b < count; ++b) {
                storage.emplace_back(std::uniform_int_distribution<size_t>(0, 3 * kAlignment / 10)(rng));
                for (uint16_t& sample : storage.back()) sample = uint16_t(rng());
                blocks.push_back(SampleBlock{storage.back().data(), storage.back().size()});
                const auto* bytes = reinterpret_cast<const uint8_t*>(storage.back().data());
                expected.insert(expected.end(), bytes, bytes + 2 * storage.back().size());
            }
            const uint64_t last_start = start + expected.size() - 2 * blocks.back().count;
            ASSERT_TRUE(sink.write_blocks(blocks.data(), blocks.size()));
            pipe.drain_into(written);
            const uint64_t end = start + expected.size();
            if (end - end % kAlignment > last_start) {
                // A boundary inside the last block: the write stops on the last one.
                EXPECT_EQ(start + written.size(), end - end % kAlignment);
            } else {
                EXPECT_EQ(written.size(), expected.size());
            }
        }
        ASSERT_TRUE(sink.write_kept());
        pipe.drain_into(written);
        EXPECT_TRUE(written == expected);
    }
}

TEST(WaveFdSink, FailedWritesAreReportedWhenTheyHappen) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::vector<uint16_t> samples(kAlignment, 0x1234);
    {
        // A boundary inside the block: the part before it fails at once.
        WaveFdSink sink(full);
        sink.align_writes(44);
        EXPECT_FALSE(sink.write(SampleBlock{samples.data(), samples.size()}));
        EXPECT_EQ(sink.error_number(), ENOSPC);
    }
    {
        // No boundary inside the block: all of it goes at once, and fails.
        WaveFdSink sink(full);
        sink.align_writes(44);
        EXPECT_FALSE(sink.write(SampleBlock{samples.data(), 100}));
        EXPECT_EQ(sink.error_number(), ENOSPC);
    }
    close(full);
}

}  // namespace
