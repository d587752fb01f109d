// What the converter leaves when the world around it changes: an input
// rewritten while it is read, a process killed by a signal it cannot catch,
// a piped input's copy that cannot be written, and a live stream that must
// not wait for its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <quen/wave_file.h>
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
using quen_test::u32_at;
using quen_test::write_file;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// The descriptor through which process pid has the file open, or -1.
int descriptor_of(pid_t pid, const std::string& path) {
    std::error_code error;
    const std::string wanted = fs::canonical(path, error).string();
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error).string() == wanted)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// The file position of descriptor fd of process pid, or -1.
off_t read_position(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    long long position = -1;
    while (info >> key) {
        if (key == "pos:") {
            info >> position;
            break;
        }
    }
    return off_t(position);
}

// Waits until every thread of process pid is stopped.
bool wait_until_stopped(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t end_of_name = text.rfind(')');
        if (end_of_name != std::string::npos && end_of_name + 2 < text.size() &&
            text[end_of_name + 2] == 'T')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Many short glides: megabytes to read, so that the conversion is caught
// half-way.
Bytes long_input() {
    Bytes stream;
    for (int i = 0; i < 3000000; ++i) append(stream, record(i % 2 == 0 ? 64000 : 1000, 3));
    return stream;
}

// An input that another program truncates, extends or rewrites during the
// conversion fails it: the output would match neither version. Nothing is
// left under the output's name. The converter is stopped half-way through
// its reading while the input changes.
TEST(Quen2wavChanges, AnInputThatChangesDuringTheConversionFailsIt) {
    enum class Change { truncated, extended, rewritten };
    struct Case {
        Change change;
        const char* output;
    };
    const Case cases[] = {{Change::truncated, "out.wav"}, {Change::extended, "out.wav"},
                          {Change::rewritten, "out.wav"}, {Change::truncated, "-"},
                          {Change::extended, "-"},        {Change::rewritten, "-"}};
    const Bytes stream = long_input();
    const Bytes old_content = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + ", input " +
                     (c.change == Change::truncated  ? "truncated"
                      : c.change == Change::extended ? "extended"
                                                     : "rewritten"));
        ScratchDir dir;
        const std::string in = dir / "in.quen";
        std::unique_ptr<Converter> converter;
        bool caught = false;  // stopped before it read the input to its end
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            write_file(in, stream);
            write_file(dir / "out.wav", old_content);
            converter = std::make_unique<Converter>(
                std::vector<std::string>{"-f", "-o", c.output, "in.quen"},
                quen_test::RunOptions{.cwd = dir.path()});
            off_t position = -1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int fd = -1; position <= 0 && std::chrono::steady_clock::now() < deadline;) {
                if (fd < 0) fd = descriptor_of(converter->pid(), in);
                if (fd >= 0) position = read_position(converter->pid(), fd);
            }
            ASSERT_EQ(kill(converter->pid(), SIGSTOP), 0);
            ASSERT_TRUE(wait_until_stopped(converter->pid()));
            const int fd = descriptor_of(converter->pid(), in);
            position = fd >= 0 ? read_position(converter->pid(), fd) : -1;
            caught = position > 0 && position < off_t(stream.size());
            if (!caught) {
                // Too late on a busy machine: let it end and start again.
                kill(converter->pid(), SIGCONT);
                converter->wait();
            }
        }
        ASSERT_TRUE(caught) << "the input was read to its end before it could change";

        const int file = open(in.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        if (c.change == Change::truncated) {
            ASSERT_EQ(ftruncate(file, off_t(stream.size() / 2)), 0);
        } else if (c.change == Change::extended) {
            const Bytes more = record(5000, 100);
            ASSERT_EQ(pwrite(file, more.data(), more.size(), off_t(stream.size())),
                      ssize_t(more.size()));
        } else {
            // The same size, other bytes where the reading already was.
            const Bytes other = record(33333, 7);
            ASSERT_EQ(pwrite(file, other.data(), other.size(), 0), ssize_t(other.size()));
        }
        close(file);
        ASSERT_EQ(kill(converter->pid(), SIGCONT), 0);
        const auto result = converter->wait();

        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "quen2wav: in.quen: input changed during conversion\n");
        EXPECT_EQ(entries(dir.path()), (Names{"in.quen", "out.wav"}));
        EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), old_content)) << "the old output stays";
    }
}

bool makes_unnamed_files(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Where the file system makes unnamed files, the temporary output has no
// name until it is complete: a signal that nothing catches, SIGKILL
// included, leaves nothing behind.
TEST(Quen2wavLeftovers, SignalsNobodyCatchesLeaveNoTemporaryFile) {
    struct Case {
        int signal_number;
        bool old_output;
    };
    const Case cases[] = {{SIGKILL, true}, {SIGKILL, false}, {SIGUSR1, true}, {SIGALRM, false}};
    // One record and 100,000 repeats of its 65,278 samples: hours of audio.
    Bytes endless = record(50000, 65278);
    endless.insert(endless.end(), 100000, 0x7F);
    const Bytes old_content = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                     (c.old_output ? ", over an old output" : ""));
        ScratchDir dir;
        if (!makes_unnamed_files(dir.path()))
            GTEST_SKIP() << "the file system makes no unnamed files";
        write_file(dir / "in.quen", endless);
        Names before = {"in.quen"};
        if (c.old_output) {
            write_file(dir / "out.wav", old_content);
            before.push_back("out.wav");
        }
        Converter converter({"-f", "-o", "out.wav", "in.quen"}, {.cwd = dir.path()});
        std::string temporary;
        ASSERT_TRUE(
            quen_test::wait_for_output(converter.pid(), dir.path(), before, 1 << 20, &temporary))
            << "no output is being written";
        ASSERT_EQ(kill(converter.pid(), c.signal_number), 0);
        const auto result = converter.wait();
        EXPECT_EQ(result.signal, c.signal_number);
        EXPECT_EQ(entries(dir.path()), before) << temporary << " was left behind";
        if (c.old_output) {
            EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), old_content));
        }
    }
}

// A signal that comes while a worker is between giving its finished file a
// temporary name and renaming it onto the target, and that worker is held
// up there far longer than a moment, still leaves no temporary file: the
// handler waits for the rename, and the output is the complete file.
TEST(Quen2wavLeftovers, ASignalDuringARenameWaitsForIt) {
    Bytes endless = record(50000, 65278);
    endless.insert(endless.end(), 100000, 0x7F);
    const Bytes short_stream = quen_test::mixed_stream(7, 30);
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "replacing (-f)" : "not replacing");
        ScratchDir dir;
        write_file(dir / "short.quen", short_stream);
        write_file(dir / "endless.quen", endless);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        Names args = {"-j", "2", "-d", "out", "short.quen", "endless.quen"};
        if (force) args.insert(args.begin(), "-f");
        Converter converter(args, {.cwd = dir.path(),
                                   .program = QUEN2WAV_PLAIN_PATH,
                                   .environment = {std::string("LD_PRELOAD=") + QUEN_RENAME_DELAY_SHIM}});
        const auto result = converter.wait();
        EXPECT_EQ(result.signal, SIGTERM) << result.err;
        EXPECT_EQ(entries(dir / "out"), Names{"short.wav"}) << "a temporary file was left behind";
        EXPECT_TRUE(same_bytes(read_file(dir / "out/short.wav"), naive_wave_file(short_stream)));
    }
}

// A folder seen again through bindfs, a file system in user space that makes
// no unnamed files.
class BindFolder {
public:
    BindFolder(const std::string& source, const std::string& where) : where_(where) {
        mkdir(where.c_str(), 0755);
        const std::string command = "bindfs '" + source + "' '" + where + "' 2>/dev/null";
        mounted_ = std::system("command -v bindfs > /dev/null") == 0 &&
                   std::system(command.c_str()) == 0;
    }
    ~BindFolder() {
        if (mounted_) (void)std::system(("fusermount -u '" + where_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string where_;
    bool mounted_ = false;
};

// Where no unnamed file can be made, the temporary output is named after
// OUT, shortened for the longest names, and the converter removes it when a
// signal it catches ends it.
TEST(Quen2wavLeftovers, NamedTemporaryWhereUnnamedOnesCannotBeMade) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    BindFolder folder(dir / "real", dir / "seen");
    if (!folder.mounted()) GTEST_SKIP() << "cannot mount with bindfs (needs bindfs and FUSE)";
    const std::string seen = dir / "seen";
    if (makes_unnamed_files(seen)) GTEST_SKIP() << "bindfs made an unnamed file";

    const Bytes stream = record(12345, 4000);
    const std::string long_name = std::string(251, 'n') + ".wav";
    write_file(seen + "/in.quen", stream);
    const auto converted = run_quen2wav({"-o", long_name, "in.quen"}, {.cwd = seen});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_TRUE(same_bytes(read_file(seen + "/" + long_name), naive_wave_file(stream)));
    EXPECT_EQ(entries(seen), (Names{"in.quen", long_name}));

    Bytes endless = record(50000, 65278);
    endless.insert(endless.end(), 100000, 0x7F);
    write_file(seen + "/in.quen", endless);
    const Names before = {"in.quen", long_name};
    Converter converter({"-o", "out.wav", "in.quen"}, {.cwd = seen});
    std::string temporary;
    ASSERT_TRUE(quen_test::wait_for_output(converter.pid(), seen, before, 1 << 20, &temporary));
    EXPECT_EQ(temporary.rfind("out.wav.", 0), 0u) << temporary;
    EXPECT_EQ(temporary.size(), std::string("out.wav.XXXXXX").size());
    ASSERT_EQ(kill(converter.pid(), SIGINT), 0);
    const auto result = converter.wait();
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(entries(seen), before) << temporary << " was left behind";
}

// The signals of each thread of this process but the first: the SigBlk
// mask of /proc/self/task/TID/status.
std::vector<uint64_t> held_signals_of_other_threads() {
    std::vector<uint64_t> masks;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == std::to_string(getpid())) continue;
        std::ifstream status(task.path() / "status");
        std::string key;
        while (status >> key) {
            if (key != "SigBlk:") continue;
            std::string hex;
            status >> hex;
            masks.push_back(std::stoull(hex, nullptr, 16));
            break;
        }
    }
    return masks;
}

// The decoder's helper threads, which outlive a conversion, take no signal
// from outside: one that a conversion holds back for a moment (while its
// temporary output is linked and renamed) must not reach the process
// through them.
TEST(WaveFileSignals, HelperThreadsTakeNoSignal) {
    ScratchDir dir;
    Bytes stream;
    for (int i = 0; i < 200; ++i) append(stream, record(i % 2 == 0 ? 60000 : 3000, 30000));
    write_file(dir / "in.quen", stream);
    ASSERT_TRUE(quen::convert_file((dir / "in.quen").c_str(), (dir / "out.wav").c_str()).ok());
    const std::vector<uint64_t> masks = held_signals_of_other_threads();
    if (masks.empty()) GTEST_SKIP() << "the conversion started no helper thread";
    for (uint64_t mask : masks) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
            EXPECT_NE(mask & (uint64_t(1) << (signal_number - 1)), 0u)
                << strsignal(signal_number) << " is open on a helper thread";
        }
    }
}

// Sets an environment variable for the test's lifetime; the converter
// started meanwhile inherits it.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A piped input read into a piped output must be counted first, over a
// copy: the copy goes into TMPDIR and leaves nothing there; when it cannot be
// made, the message names its folder, and no byte goes out.
TEST(Quen2wavPipedCopy, TheCopyGoesIntoTmpdir) {
    ScratchDir dir;
    Bytes stream;  // 120 KiB of records, more than the small folder takes
    for (int i = 0; i < 30000; ++i) append(stream, record(i % 254 * 257, i % 5));
    const Bytes wave = naive_wave_file(stream);
    write_file(dir / "plain", {'p'});
    ASSERT_EQ(mkdir((dir / "copies").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0755), 0);
    const bool small_mounted = mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") == 0;

    struct Case {
        std::string folder;
        int error_number;  // 0: the conversion succeeds
    };
    std::vector<Case> cases = {
        {dir / "copies", 0}, {dir / "plain", ENOTDIR}, {dir / "missing", ENOENT}};
    if (small_mounted) cases.push_back({dir / "small", ENOSPC});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const EnvironmentVariable tmpdir("TMPDIR", c.folder);
        const auto result = run_quen2wav({"-o", "-", "-"}, {.cwd = dir.path(), .input = &stream});
        if (c.error_number == 0) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_TRUE(same_bytes(result.out, wave));
            EXPECT_EQ(entries(c.folder), Names{}) << "the copy is gone";
        } else {
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_TRUE(is_failure_line(result.err, c.folder, c.error_number));
            EXPECT_NE(result.err.find("temporary copy"), std::string::npos) << result.err;
            EXPECT_TRUE(same_bytes(result.out, {}))
                << "no header for a stream that was not counted";
        }
    }
    if (small_mounted) {
        EXPECT_EQ(entries(dir / "small"), Names{});
        umount2((dir / "small").c_str(), MNT_DETACH);
    }
}

// Reads from fd until it holds at least `size` bytes or `seconds` pass.
void read_at_least(int fd, size_t size, Bytes* into, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (into->size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        uint8_t block[65536];
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) return;
        into->insert(into->end(), block, block + got);
    }
}

Bytes with_live_sizes(Bytes wave) {
    for (size_t at : {4, 40})
        for (size_t i = 0; i < 4; ++i) wave[at + i] = 0xFF;
    return wave;
}

// A live stream is neither counted nor copied: the header, with both sizes
// 0xFFFFFFFF, and the first samples go out while the input is still open.
TEST(WaveFileLiveStream, SamplesLeaveBeforeTheInputEnds) {
    ScratchDir dir;
    write_file(dir / "plain", {'p'});
    const EnvironmentVariable tmpdir("TMPDIR", dir / "plain");  // a copy would fail
    Bytes first = record(60000, 20000);  // more samples than the decoder's first block
    Bytes stream = first;
    append(stream, record(100, 30000));
    append(stream, record(40000, 5));
    const Bytes wave = with_live_sizes(naive_wave_file(stream));

    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    quen::Status status;
    quen::ConvertReport report;
    std::thread converter([&] {
        status =
            quen::convert_fd(in[0], out[1], quen::ConvertOptions{.live_stream = true}, &report);
        close(out[1]);
    });
    ASSERT_EQ(write(in[1], first.data(), first.size()), ssize_t(first.size()));
    Bytes received;
    read_at_least(out[0], 44 + 2 * 8000, &received, 20);
    EXPECT_GE(received.size(), 44u + 2 * 8000) << "samples go out while the input stays open";
    ASSERT_GE(received.size(), 44u);
    EXPECT_EQ(u32_at(received, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(received, 40), 0xFFFFFFFFu);

    ASSERT_EQ(write(in[1], stream.data() + first.size(), stream.size() - first.size()),
              ssize_t(stream.size() - first.size()));
    close(in[1]);
    read_at_least(out[0], SIZE_MAX, &received, 20);
    converter.join();
    close(in[0]);
    close(out[0]);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(same_bytes(received, wave));
    EXPECT_EQ(report.samples, (wave.size() - 44) / 2);
    EXPECT_FALSE(report.sizes_clamped) << "no warning about sizes for a live stream";
}

// Into a file as well: the header keeps the live sizes.
TEST(WaveFileLiveStream, AFileKeepsTheLiveHeader) {
    ScratchDir dir;
    Bytes stream = record(20000, 3000);
    append(stream, record(50000, 17));
    write_file(dir / "in.quen", stream);
    const int in = open((dir / "in.quen").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const quen::Status status = quen::convert_to_path(in, (dir / "out.wav").c_str(),
                                                      quen::ConvertOptions{.live_stream = true});
    close(in);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), with_live_sizes(naive_wave_file(stream))));
}

}  // namespace
