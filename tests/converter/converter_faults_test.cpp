// Faults of the world around the converter: inputs that cannot be read,
// outputs that cannot be written, full disks and signals. Each case checks
// the exit status, the message and what is left on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter_harness.h"
#include "naive_quen.h"

namespace {

using quen_test::append;
using quen_test::Bytes;
using quen_test::Converter;
using quen_test::entries;
using quen_test::is_failure_line;
using quen_test::read_file;
using quen_test::record;
using quen_test::run_quen2wav;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::write_file;
using Names = std::vector<std::string>;

TEST(Quen2wavFaults, MissingInput) {
    ScratchDir dir;
    const auto result = run_quen2wav({"absent.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(is_failure_line(result.err, "absent.quen", ENOENT));
    EXPECT_EQ(entries(dir.path()), Names{});
}

TEST(Quen2wavFaults, DirectoryAsInput) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "folder.quen").c_str(), 0755), 0);
    const auto named = run_quen2wav({"folder.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(named.exit_code, 2);
    EXPECT_TRUE(is_failure_line(named.err, "folder.quen", EISDIR));
    EXPECT_EQ(entries(dir.path()), Names{"folder.quen"});

    // A directory on standard input fails at its first read.
    const int folder = open((dir / "folder.quen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const auto on_stdin =
        run_quen2wav({"-o", "out.wav", "-"}, {.cwd = dir.path(), .stdin_fd = folder});
    close(folder);
    EXPECT_EQ(on_stdin.exit_code, 2);
    EXPECT_TRUE(is_failure_line(on_stdin.err, "standard input", EISDIR));
    EXPECT_EQ(entries(dir.path()), Names{"folder.quen"});
}

Bytes short_records(size_t count) {
    Bytes stream;
    for (size_t i = 0; i < count; ++i) append(stream, record(int(i % 254) * 257, int(i % 9)));
    return stream;
}

// Standard input is a socket that delivers some records and then fails with
// "connection reset": its peer is closed while data it was sent lies unread.
int socket_that_fails_after(const Bytes& data) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    if (write(ends[0], data.data(), data.size()) != ssize_t(data.size()) ||
        write(ends[1], "x", 1) != 1) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    close(ends[0]);
    return ends[1];
}

TEST(Quen2wavFaults, ReadErrorMidwayFromAStream) {
    const Bytes data = short_records(4000);  // 16000 bytes read before the error
    for (const char* output : {"out.wav", "-"}) {
        SCOPED_TRACE(output);
        ScratchDir dir;
        const int input = socket_that_fails_after(data);
        ASSERT_GE(input, 0) << std::strerror(errno);
        const auto result =
            run_quen2wav({"-o", output, "-"}, {.cwd = dir.path(), .stdin_fd = input});
        close(input);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(is_failure_line(result.err, "standard input", ECONNRESET));
        EXPECT_TRUE(same_bytes(result.out, {}))
            << "nothing, not even a header, for a stream that broke";
        EXPECT_EQ(entries(dir.path()), Names{});
    }
}

// Standard input is a regular, seekable file whose reads fail part-way: this
// process's own memory through /proc/self/mem, positioned at a mapping whose
// second page lies beyond the end of the file behind it.
TEST(Quen2wavFaults, ReadErrorMidwayFromASeekableFile) {
    ScratchDir dir;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const Bytes data = short_records(page / 4);
    write_file(dir / "backing", data);
    const int backing = open((dir / "backing").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(backing, 0);
    void* mapped = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, backing, 0);
    close(backing);
    ASSERT_NE(mapped, MAP_FAILED);
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        munmap(mapped, 2 * page);
        GTEST_SKIP() << "cannot open /proc/self/mem: " << std::strerror(errno);
    }
    ASSERT_EQ(lseek(memory, off_t(reinterpret_cast<uintptr_t>(mapped)), SEEK_SET),
              off_t(reinterpret_cast<uintptr_t>(mapped)));
    struct stat info {};
    ASSERT_EQ(fstat(memory, &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode)) << "the converter takes it for a seekable file";

    const auto result =
        run_quen2wav({"-o", "out.wav", "-"}, {.cwd = dir.path(), .stdin_fd = memory});
    close(memory);
    munmap(mapped, 2 * page);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(is_failure_line(result.err, "standard input", EIO));
    EXPECT_EQ(entries(dir.path()), Names{"backing"});
}

TEST(Quen2wavFaults, OutputFolderUnusable) {
    struct Case {
        const char* output;
        int error_number;
        const char* why;
    };
    const Case cases[] = {
        {"missing/out.wav", ENOENT, "the folder does not exist"},
        {"plain/out.wav", ENOTDIR, "the parent is a regular file"},
        {"folder", EISDIR, "the output is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        write_file(dir / "in.quen", record(1000, 4));
        write_file(dir / "plain", {'p'});
        ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
        const auto result = run_quen2wav({"-f", "-o", c.output, "in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(is_failure_line(result.err, c.output, c.error_number));
        EXPECT_EQ(entries(dir.path()), (Names{"folder", "in.quen", "plain"}));
        EXPECT_EQ(entries(dir / "folder"), Names{});
        EXPECT_TRUE(same_bytes(read_file(dir / "plain"), Bytes{'p'}));
    }
}

// Enough samples to overflow a 64 KiB file system many times over.
Bytes stream_of_bytes_out(size_t wave_bytes) {
    Bytes stream = record(40000, 1000);
    for (size_t samples = 1000; 2 * samples < wave_bytes; samples += 1000) stream.push_back(0x7F);
    return stream;
}

TEST(Quen2wavFaults, FullDeviceAsOutput) {
    ScratchDir dir;
    write_file(dir / "in.quen", record(1000, 4));
    const auto named = run_quen2wav({"-o", "/dev/full", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(named.exit_code, 2);
    EXPECT_TRUE(is_failure_line(named.err, "/dev/full", ENOSPC));

    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const auto to_stdout =
        run_quen2wav({"-o", "-", "in.quen"}, {.cwd = dir.path(), .stdout_fd = full});
    close(full);
    EXPECT_EQ(to_stdout.exit_code, 2);
    EXPECT_TRUE(is_failure_line(to_stdout.err, "standard output", ENOSPC));
    EXPECT_EQ(entries(dir.path()), Names{"in.quen"});
}

// A tmpfs mounted for the test; the test skips when mounting is not allowed.
class Mount {
public:
    Mount(const std::string& where, const char* options, unsigned long flags = 0) : where_(where) {
        mkdir(where.c_str(), 0755);
        if (mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~Mount() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Writable for the set-up, read-only afterwards.
    bool make_read_only() {
        return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string where_;
    bool mounted_ = false;
    std::string error_;
};

TEST(Quen2wavFaults, SmallFileSystemFills) {
    ScratchDir dir;
    Mount small(dir / "small", "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs (needs root or CAP_SYS_ADMIN): "
                     << small.error();
    write_file(dir / "in.quen", stream_of_bytes_out(1 << 20));

    const auto fresh = run_quen2wav({"-o", "small/out.wav", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(fresh.exit_code, 2);
    EXPECT_TRUE(is_failure_line(fresh.err, "small/out.wav", ENOSPC));
    EXPECT_EQ(entries(dir / "small"), Names{}) << "no partial file and no temporary file";

    // An existing output survives a conversion that ran out of space.
    const Bytes old_content = {'o', 'l', 'd'};
    write_file(dir / "small/out.wav", old_content);
    const auto forced = run_quen2wav({"-f", "-o", "small/out.wav", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(forced.exit_code, 2);
    EXPECT_TRUE(is_failure_line(forced.err, "small/out.wav", ENOSPC));
    EXPECT_EQ(entries(dir / "small"), Names{"out.wav"});
    EXPECT_TRUE(same_bytes(read_file(dir / "small/out.wav"), old_content));
}

// A disk that fills while several files are written at once keeps at least
// the files that a one-at-a-time run keeps: a file that ran out of room
// beside the others is converted again alone once they are done. Whatever
// is kept is complete; nothing partial is left. How far each file gets
// before the disk is full varies from run to run, so the batch runs thrice.
TEST(Quen2wavFaults, ADiskFullInABatchKeepsWhatOneAtATimeKeeps) {
    constexpr int kFiles = 8;
    ScratchDir dir;
    Names args = {"-f", "-d", "small"};
    std::vector<Bytes> streams;
    for (int i = 0; i < kFiles; ++i) {
        Bytes stream;  // 200 000 samples: 0.38 MiB of wave file
        for (int part = 0; part < 4; ++part) append(stream, record(5000 * (i + 1) + 400 * part, 50000));
        streams.push_back(stream);
        const std::string name = "in" + std::to_string(i) + ".quen";
        write_file(dir / name, stream);
        args.push_back(name);
    }
    size_t kept_one_at_a_time = 0;
    for (const char* jobs : {"1", "8", "8", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        Mount small(dir / "small", "size=1m");
        if (!small.mounted())
            GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root or CAP_SYS_ADMIN): " << small.error();
        Names with_jobs = {"-j", jobs};
        with_jobs.insert(with_jobs.end(), args.begin(), args.end());
        const auto result = run_quen2wav(with_jobs, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 2) << result.err;
        size_t kept = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string output = "small/in" + std::to_string(i) + ".wav";
            if (access((dir / output).c_str(), F_OK) != 0) {
                EXPECT_TRUE(result.err.find("quen2wav: " + output + ": ") != std::string::npos) << result.err;
                continue;
            }
            ++kept;
            EXPECT_TRUE(same_bytes(read_file(dir / output), naive_wave_file(streams[size_t(i)]))) << output;
        }
        EXPECT_EQ(entries(dir / "small").size(), kept) << "no temporary file left";
        if (jobs[0] == '1') kept_one_at_a_time = kept;
        EXPECT_GE(kept, kept_one_at_a_time);
        EXPECT_GT(kept, 0u);
    }
}

TEST(Quen2wavFaults, ReadOnlyFileSystem) {
    ScratchDir dir;
    Mount frozen(dir / "frozen", "size=1m");
    if (!frozen.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs (needs root or CAP_SYS_ADMIN): " << frozen.error();
    const Bytes old_content = {'o', 'l', 'd'};
    write_file(dir / "frozen/out.wav", old_content);
    ASSERT_TRUE(frozen.make_read_only()) << std::strerror(errno);
    write_file(dir / "in.quen", record(1000, 4));

    for (const char* output : {"frozen/new.wav", "frozen/out.wav"}) {
        SCOPED_TRACE(output);
        const auto result = run_quen2wav({"-f", "-o", output, "in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(is_failure_line(result.err, output, EROFS));
        EXPECT_EQ(entries(dir / "frozen"), Names{"out.wav"});
        EXPECT_TRUE(same_bytes(read_file(dir / "frozen/out.wav"), old_content));
    }
}

// True once one of the process's threads sits in a read() system call:
// /proc/PID/task/TID/syscall starts with the number of the call it is
// blocked in. The converter may read on a worker thread.
bool wait_until_blocked_in_read(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const std::string read_call = std::to_string(SYS_read) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& task : entries(tasks)) {
            const Bytes text = read_file(tasks + "/" + task + "/syscall");
            if (std::string(text.begin(), text.end()).rfind(read_call, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The converter is stopped by a signal while its temporary output exists:
// while it waits for more input on a pipe, and while it writes samples.
TEST(Quen2wavFaults, SignalsLeaveNoTemporaryAndKeepTheOldOutput) {
    struct Case {
        int signal_number;
        bool writing;  // stopped while writing samples, else while waiting for input
        bool old_output;
    };
    const Case cases[] = {
        {SIGINT, false, true}, {SIGTERM, false, true}, {SIGINT, true, true},
        {SIGTERM, true, true}, {SIGINT, true, false},  {SIGTERM, false, false},
    };
    // One record and 100,000 repeats of its 65,278 samples: hours of audio.
    Bytes endless = record(50000, 65278);
    endless.insert(endless.end(), 100000, 0x7F);
    const Bytes old_content = {'o', 'l', 'd'};

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                     (c.writing ? ", writing" : ", waiting") +
                     (c.old_output ? ", over an old output" : ""));
        ScratchDir dir;
        write_file(dir / "in.quen", endless);
        Names before = {"in.quen"};
        if (c.old_output) {
            write_file(dir / "out.wav", old_content);
            before.push_back("out.wav");
        }
        int input_pipe[2] = {-1, -1};
        if (!c.writing) {
            ASSERT_EQ(pipe2(input_pipe, O_CLOEXEC), 0);
        }
        Converter converter({"-f", "-o", "out.wav", c.writing ? "in.quen" : "-"},
                            {.cwd = dir.path(), .stdin_fd = input_pipe[0]});
        if (!c.writing) close(input_pipe[0]);  // the write end stays open: input never ends

        std::string temporary;
        ASSERT_TRUE(quen_test::wait_for_output(converter.pid(), dir.path(), before,
                                               c.writing ? (1 << 20) : 0, &temporary))
            << "no temporary output appeared";
        // The converter reaches its blocking read only after it has arranged
        // the temporary file's removal.
        if (!c.writing) {
            ASSERT_TRUE(wait_until_blocked_in_read(converter.pid()));
        }
        ASSERT_EQ(kill(converter.pid(), c.signal_number), 0);
        const auto result = converter.wait();
        if (input_pipe[1] >= 0) close(input_pipe[1]);

        EXPECT_EQ(result.signal, c.signal_number)
            << "it ends by the signal, as interrupted programs do";
        EXPECT_EQ(entries(dir.path()), before) << temporary << " was left behind";
        if (c.old_output) {
            EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), old_content));
        }
    }
}

}  // namespace
