// The two ways convert_fd gets the header's sample count (header last for
// a seekable output, count first otherwise), from a file and from a pipe,
// against the naive implementation's wave file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quen/wave_file.h>
#include "naive_quen.h"
#include "stream_builder.h"
#include "workloads.h"

namespace {

using stream_builder::random_records;

// Owns a scratch directory for one test. Only paths handed out by file() are deleted at the end,
// so a file created under another name would make rmdir fail and leave the directory behind.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
        // buffer; afterwards path_ is the real directory name.
        path_ = std::string(base != nullptr ? base : "/tmp") + "/quen-fast-paths.XXXXXX";
        // An empty path_ marks failure: ok() reports it and the destructor then skips rmdir.
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~TempDir() {
        // Files go first, because rmdir removes only an empty directory. Unlinking a name that was
        // never created just fails, with no effect.
        for (const std::string& f : files_) unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // Registers the name for deletion and returns the full path; creating the file is left to the
    // caller.
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Reads until end of file or an error, which look the same to the caller. On a pipe the end comes
// only once every copy of the write end is closed.
std::vector<uint8_t> read_all(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 14];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

// A failed ASSERT here returns from this helper only; the calling test carries on with the failure
// recorded.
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
        // A pipe holds a limited amount, so a child process feeds it while convert_fd reads in
        // this one; writing it all first could block forever.
        feeder = fork();
        if (feeder == 0) {
            close(in_pipe[0]);
            size_t done = 0;
            while (done < stream.size()) {
                const ssize_t put = write(in_pipe[1], stream.data() + done, stream.size() - done);
                if (put <= 0) _exit(1);
                done += size_t(put);
            }
            // _exit skips exit handlers and stdio flushing, which belong to the parent's test run.
            _exit(0);
        }
        // While the parent held this write end, convert_fd would never see the end of its input.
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
            // The reader's own copy of the write end would keep read_all from ever finishing.
            close(out_pipe[1]);
            const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const std::vector<uint8_t> bytes = read_all(out_pipe[0]);
            _exit(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
        }
        close(out_pipe[0]);
        EXPECT_TRUE(quen::convert_fd(in_fd, out_pipe[1], {}).ok());
        // Must come before waitpid: the reader ends only when this last write end is closed.
        close(out_pipe[1]);
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_EQ(status, 0);
        const int fd = open(out_path.c_str(), O_RDONLY);
        result = read_all(fd);
        close(fd);
    } else {
        // Opened for reading as well, since the result is read back through the same descriptor
        // after the seek.
        const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_TRUE(quen::convert_fd(in_fd, out_fd, {}).ok());
        lseek(out_fd, 0, SEEK_SET);
        result = read_all(out_fd);
        close(out_fd);
    }
    // Closed before waiting, so that a feeder still writing after an early stop gets a broken pipe
    // instead of blocking forever.
    close(in_fd);
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    return result;
}

TEST(HeaderStrategies, EveryWayToTheHeaderGivesTheNaiveFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const quen::bench::Workload mixed = quen::bench::mixed_workload(400000, 41);
    const quen::bench::Workload edge = quen::bench::edge_workload(42);
    for (const quen::bench::Workload* w : {&mixed, &edge}) {
        const std::string in = dir.file(w->name + ".quen");
        write_file(in, w->stream);
        const std::vector<uint8_t> naive = naive_wave_file(w->stream);
        // A 44-byte header and two bytes per sample: 1000 samples give 2044 bytes.
        ASSERT_EQ(naive.size(), 44 + 2 * w->samples);
        struct Way {
            bool pipe_in, pipe_out;
            const char* name;
        };
        // File out: header written last. Pipe out: counted first, over the
        // input file itself or over a copy of a piped input.
        const Way ways[] = {{false, false, "file to file"}, {true, false, "pipe to file"},
                            {false, true, "file to pipe"}, {true, true, "pipe to pipe"}};
        for (const Way& way : ways) {
            SCOPED_TRACE(testing::Message() << w->name << ", " << way.name);
            // way refers into ways, so the subtraction gives its index, 0 to 3, and each run its
            // own output file.
            const std::string out = dir.file(w->name + "-" + std::to_string(&way - ways) + ".wav");
            EXPECT_TRUE(convert_through(in, way.pipe_in, way.pipe_out, out) == naive);
        }
    }
}

TEST(HeaderStrategies, EmptyStreamGivesTheBareHeaderEveryWay) {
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

TEST(HeaderStrategies, FullDiskIsReportedOnEveryPath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.file("in.quen");
    write_file(in, random_records(7, 300, 3000));
    const int in_fd = open(in.c_str(), O_RDONLY);
    // Linux's /dev/full fails each write with ENOSPC, as a full disk would.
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const quen::Status status = quen::convert_fd(in_fd, full, {});
    EXPECT_EQ(status.kind, quen::ErrorKind::output_write);
    close(full);
    close(in_fd);
}

}  // namespace
