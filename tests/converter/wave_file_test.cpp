// The file edge below the command line: the size-field clamp for outputs past
// 4 GiB, shown with a small limit, and the temporary output's commit rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <quen/wave_file.h>
#include "block_reservation.h"
#include "converter_harness.h"
#include "naive_quen.h"
#include "temporary_output.h"
#include "wave_header.h"

namespace {

using quen_test::append;
using quen_test::Bytes;
using quen_test::entries;
using quen_test::read_file;
using quen_test::record;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::u32_at;
using quen_test::write_file;
using Names = std::vector<std::string>;

// Ten records of duration 0: ten samples, 20 data bytes, a RIFF size of 56.
Bytes ten_samples() {
    Bytes stream;
    for (int i = 0; i < 10; ++i) append(stream, record(6000 * i, 0));
    return stream;
}

Bytes with_clamped_sizes(Bytes wave) {
    for (size_t at : {4, 40})
        for (size_t i = 0; i < 4; ++i) wave[at + i] = 0xFF;
    return wave;
}

TEST(WaveFileClamp, SizeFieldsClampAboveTheLimit) {
    struct Case {
        uint64_t limit;
        bool clamped;
    };
    const Bytes stream = ten_samples();
    const Bytes exact = naive_wave_file(stream);
    ASSERT_EQ(exact.size(), 44u + 20u);
    for (const Case& c :
         {Case{56, false}, Case{55, true}, Case{0xFFFFFFFFu, false}, Case{0, true}}) {
        SCOPED_TRACE(c.limit);
        ScratchDir dir;
        write_file(dir / "in.quen", stream);
        const int in = open((dir / "in.quen").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        quen::ConvertOptions options;
        options.size_field_limit = c.limit;

        // Through a descriptor, and through a path (temporary file and rename).
        const int out = open((dir / "fd.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        quen::ConvertReport report;
        EXPECT_TRUE(quen::convert_fd(in, out, options, &report).ok());
        close(out);
        EXPECT_EQ(report.samples, 10u);
        EXPECT_EQ(report.sizes_clamped, c.clamped);
        const Bytes expected = c.clamped ? with_clamped_sizes(exact) : exact;
        EXPECT_TRUE(same_bytes(read_file(dir / "fd.wav"), expected))
            << "every sample is written all the same";

        ASSERT_EQ(lseek(in, 0, SEEK_SET), 0);
        quen::ConvertReport path_report;
        EXPECT_TRUE(
            quen::convert_to_path(in, (dir / "path.wav").c_str(), options, &path_report).ok());
        close(in);
        EXPECT_EQ(path_report.sizes_clamped, c.clamped);
        EXPECT_TRUE(same_bytes(read_file(dir / "path.wav"), expected));
        EXPECT_EQ(entries(dir.path()), (Names{"fd.wav", "in.quen", "path.wav"}));
    }
}

// The real 32-bit limit: RIFF size = 2 x samples + 36 must fit in 32 bits.
TEST(WaveFileClamp, FourGibibyteBoundary) {
    struct Case {
        uint64_t samples;
        bool clamped;
    };
    for (const Case& c :
         {Case{2147483629u, false}, Case{2147483630u, true}, Case{uint64_t(1) << 40, true}}) {
        SCOPED_TRACE(c.samples);
        uint8_t header[quen::kWaveHeaderSize];
        EXPECT_EQ(quen::write_wave_header(header, c.samples), c.clamped);
        const Bytes written(header, header + sizeof header);
        EXPECT_EQ(written, naive_wave_header(c.samples));
        EXPECT_EQ(u32_at(written, 4), c.clamped ? 0xFFFFFFFFu : 2 * c.samples + 36);
        EXPECT_EQ(u32_at(written, 40), c.clamped ? 0xFFFFFFFFu : 2 * c.samples);
    }
}

TEST(TemporaryOutput, BecomesTheTargetOnlyOnCommit) {
    ScratchDir dir;
    const std::string target = dir / "out.wav";
    for (auto naming : {quen::TemporaryOutput::Naming::named,
                        quen::TemporaryOutput::Naming::unnamed_where_possible}) {
        {
            quen::TemporaryOutput output;
            ASSERT_TRUE(output.create(target.c_str(), naming).ok());
            ASSERT_EQ(write(output.fd(), "new", 3), 3);
            if (output.unnamed()) {
                EXPECT_EQ(entries(dir.path()), Names{}) << "no name until commit";
            } else {
                ASSERT_EQ(entries(dir.path()).size(), 1u);
                EXPECT_NE(entries(dir.path()).front(), "out.wav") << "not under the target's name yet";
                EXPECT_EQ(dir / entries(dir.path()).front(), output.temporary_path());
            }
        }
        EXPECT_EQ(entries(dir.path()), Names{}) << "destroyed uncommitted: removed";
    }

    quen::TemporaryOutput output;
    ASSERT_TRUE(output.create(target.c_str()).ok());
    ASSERT_EQ(write(output.fd(), "new", 3), 3);
    write_file(target, {'o', 'l', 'd'});  // appeared while converting
    const quen::Status kept = output.commit(false);
    EXPECT_EQ(kept.kind, quen::ErrorKind::output_exists);
    EXPECT_EQ(kept.path, target);
    EXPECT_TRUE(same_bytes(read_file(target), (Bytes{'o', 'l', 'd'})));
    EXPECT_EQ(entries(dir.path()), Names{"out.wav"}) << "the temporary file is gone";

    ASSERT_TRUE(output.create(target.c_str()).ok());
    ASSERT_EQ(write(output.fd(), "new", 3), 3);
    EXPECT_TRUE(output.commit(true).ok());
    EXPECT_TRUE(same_bytes(read_file(target), (Bytes{'n', 'e', 'w'})));
    EXPECT_EQ(entries(dir.path()), Names{"out.wav"});
}

TEST(TemporaryOutput, CreateReportsTheTarget) {
    ScratchDir dir;
    quen::TemporaryOutput output;
    const std::string target = dir / "missing/out.wav";
    const quen::Status status = output.create(target.c_str());
    EXPECT_EQ(status.kind, quen::ErrorKind::output_open);
    EXPECT_EQ(status.error_number, ENOENT);
    EXPECT_EQ(status.path, target);
    EXPECT_EQ(output.fd(), -1);
}

}  // namespace

namespace {

// A stream of n segments of `duration` samples each, rising and falling.
Bytes segments(int n, int duration) {
    Bytes stream;
    for (int i = 0; i < n; ++i) append(stream, record(i % 2 == 0 ? 60000 : 5000, duration));
    return stream;
}

// True when files in the folder can have blocks reserved past their end.
bool reserves_blocks(const std::string& folder) {
    const std::string probe = folder + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool can = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    if (fd >= 0) close(fd);
    unlink(probe.c_str());
    return can;
}

}  // namespace

// Converts the stream, given through a pipe, into the file at `out`.
bool convert_from_pipe(const Bytes& stream, const std::string& out) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const bool fed = write(pipe_fds[1], stream.data(), stream.size()) == ssize_t(stream.size());
    close(pipe_fds[1]);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool converted = fed && out_fd >= 0 && quen::convert_fd(pipe_fds[0], out_fd, {}).ok();
    close(pipe_fds[0]);
    return close(out_fd) == 0 && converted;
}

// The converter reserves a regular output's blocks ahead of its writes: to
// the end the input's count gives, or in steps when the input is a pipe.
// None of them may stay allocated past the end of the finished file.
TEST(WaveFileBlocks, NothingStaysReservedPastTheEnd) {
    ScratchDir dir;
    if (!reserves_blocks(dir.path())) GTEST_SKIP() << "the folder's file system reserves no blocks";
    struct Case {
        int segments, duration;
        bool through_pipe;  // small enough for the pipe's buffer
    };
    // Outputs that end at various places between the step reservations; a
    // regular input is counted first, a piped one is reserved in steps.
    const Case cases[] = {{1, 3000, false},   {300, 3000, false}, {900, 3000, false},
                          {120000, 40, false}, {1, 3000, true},    {100, 3000, true},
                          {300, 3000, true},   {900, 3000, true}};
    const std::string in = dir / "in.quen";
    const std::string out = dir / "out.wav";
    const std::string plain = dir / "plain.wav";  // the same bytes, plainly written
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.segments << " segments"
                                        << (c.through_pipe ? " through a pipe" : ""));
        const Bytes stream = segments(c.segments, c.duration);
        if (c.through_pipe) {
            ASSERT_TRUE(convert_from_pipe(stream, out));
        } else {
            write_file(in, stream);
            ASSERT_TRUE(quen::convert_file(in.c_str(), out.c_str()).ok());
        }
        const Bytes wave = naive_wave_file(stream);
        write_file(plain, wave);
        EXPECT_TRUE(same_bytes(read_file(out), wave));
        struct stat ours, expected;
        ASSERT_EQ(stat(out.c_str(), &ours), 0);
        ASSERT_EQ(stat(plain.c_str(), &expected), 0);
        // One 4 KiB block of leeway: a file written in more pieces may need
        // a block of extent metadata; blocks left reserved past the end
        // would be a whole reservation step (a megabyte or more).
        EXPECT_LE(ours.st_blocks, expected.st_blocks + 8) << "size " << ours.st_size;
        unlink(out.c_str());
        unlink(plain.c_str());
    }
}

// A few bytes of input can stand for many gigabytes of output: the count
// reserves a gigabyte at most before the writes begin, not the whole of it.
TEST(WaveFileBlocks, ACountReservesAGigabyteAtMost) {
    ScratchDir dir;
    if (!reserves_blocks(dir.path())) GTEST_SKIP() << "the folder's file system reserves no blocks";
    const std::string out = dir / "out.wav";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        quen::BlockReservation reservation(fd);
        reservation.expect(uint64_t(6) << 30);
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_LE(uint64_t(info.st_blocks) * 512, (uint64_t(1) << 30) + (uint64_t(1) << 20));
    }
    close(fd);
}

// A descriptor that writes into the middle of an existing file reserves
// nothing and leaves what lies past the wave file alone.
TEST(WaveFileBlocks, ExistingContentPastTheOutputStays) {
    ScratchDir dir;
    const std::string in = dir / "in.quen";
    const std::string out = dir / "out.bin";
    const Bytes stream = segments(10, 3000);
    write_file(in, stream);
    const Bytes wave = naive_wave_file(stream);
    Bytes before(wave.size() + (3 << 20), 0xAA);
    write_file(out, before);
    const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in_fd, 0);
    ASSERT_GE(out_fd, 0);
    ASSERT_EQ(lseek(out_fd, 100, SEEK_SET), 100);
    EXPECT_TRUE(quen::convert_fd(in_fd, out_fd, {}).ok());
    close(in_fd);
    close(out_fd);
    std::copy(wave.begin(), wave.end(), before.begin() + 100);
    EXPECT_TRUE(same_bytes(read_file(out), before));
}
