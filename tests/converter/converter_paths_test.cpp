// Odd output names through the built quen2wav: symbolic links, links of
// /proc that name an open descriptor, an output that is the input, a block
// device, and names and paths as long as the system accepts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <quen/wave_file.h>
#include "converter_harness.h"
#include "naive_quen.h"
#include "temporary_output.h"

namespace {

using quen_test::append;
using quen_test::Bytes;
using quen_test::entries;
using quen_test::is_failure_line;
using quen_test::read_file;
using quen_test::record;
using quen_test::run_quen2wav;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::write_file;
using Names = std::vector<std::string>;

Bytes small_stream() {
    Bytes stream = record(30000, 300);
    append(stream, record(2000, 41));
    return stream;
}

bool is_link(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

struct stat stat_of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
    return info;
}

// -f over a symbolic link writes the file it names, wherever the link
// points from; the link stays a link, and what is replaced keeps its mode
// and its owner.
TEST(Quen2wavPaths, LinksAreFollowedToTheFileTheyName) {
    struct Case {
        const char* output;
        const char* replaced;  // the file that gets the wave file
        const char* why;
    };
    const Case cases[] = {
        {"link.wav", "target.wav", "a link beside its target"},
        {"sub/up.wav", "target.wav", "a relative link read from its own folder"},
        {"chain.wav", "target.wav", "a link to a link"},
        {"abs.wav", "target.wav", "an absolute link"},
        {"dangling.wav", "sub/new.wav", "a link to a file that does not exist yet"},
    };
    const Bytes stream = small_stream();
    const Bytes old_content = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        write_file(dir / "in.quen", stream);
        write_file(dir / "target.wav", old_content);
        ASSERT_EQ(chmod((dir / "target.wav").c_str(), 0604), 0);
        ASSERT_EQ(chown((dir / "target.wav").c_str(), 1234, 5678), 0);
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("target.wav", (dir / "link.wav").c_str()), 0);
        ASSERT_EQ(symlink("../target.wav", (dir / "sub/up.wav").c_str()), 0);
        ASSERT_EQ(symlink("link.wav", (dir / "chain.wav").c_str()), 0);
        ASSERT_EQ(symlink((dir / "target.wav").c_str(), (dir / "abs.wav").c_str()), 0);
        ASSERT_EQ(symlink("sub/new.wav", (dir / "dangling.wav").c_str()), 0);
        const Names top = {"abs.wav",  "chain.wav", "dangling.wav", "in.quen",
                           "link.wav", "sub",       "target.wav"};

        const auto result = run_quen2wav({"-f", "-o", c.output, "in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(same_bytes(read_file(dir / c.replaced), naive_wave_file(stream)));
        for (const char* link : {"link.wav", "sub/up.wav", "chain.wav", "abs.wav", "dangling.wav"})
            EXPECT_TRUE(is_link(dir / link)) << link << " is still a link";
        EXPECT_EQ(entries(dir.path()), top) << "no temporary file left";
        const bool created = std::string(c.replaced) != "target.wav";
        EXPECT_EQ(entries(dir / "sub"), created ? (Names{"new.wav", "up.wav"}) : Names{"up.wav"});
        const struct stat replaced = stat_of(dir / c.replaced);
        if (!created) {
            EXPECT_EQ(replaced.st_mode & 07777, 0604u) << "the mode of the replaced file";
            EXPECT_EQ(replaced.st_uid, 1234u);
            EXPECT_EQ(replaced.st_gid, 5678u);
        }
    }
}

// Without links too: -f keeps a private file private.
TEST(Quen2wavPaths, AReplacedFileKeepsItsMode) {
    for (mode_t mode : {0600, 0640, 0444}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        write_file(dir / "in.quen", small_stream());
        write_file(dir / "out.wav", {'o', 'l', 'd'});
        ASSERT_EQ(chmod((dir / "out.wav").c_str(), mode), 0);
        const auto result = run_quen2wav({"-f", "-o", "out.wav", "in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(stat_of(dir / "out.wav").st_mode & 07777, mode);
        EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), naive_wave_file(small_stream())));
    }
}

// A link in a shared sticky folder (such as /tmp) that belongs to someone
// else is not followed, as the system itself refuses: it could point a
// conversion run by another user at any file.
TEST(Quen2wavPaths, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
    ScratchDir dir;
    write_file(dir / "in.quen", small_stream());
    const Bytes precious = {'k', 'e', 'e', 'p'};
    write_file(dir / "precious", precious);
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink((dir / "precious").c_str(), (dir / "shared/out.wav").c_str()), 0);
    ASSERT_EQ(lchown((dir / "shared/out.wav").c_str(), 4321, 4321), 0);
    const auto result =
        run_quen2wav({"-f", "-o", "shared/out.wav", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(is_failure_line(result.err, "shared/out.wav", EACCES));
    EXPECT_TRUE(same_bytes(read_file(dir / "precious"), precious));
    EXPECT_TRUE(is_link(dir / "shared/out.wav"));
    EXPECT_EQ(entries(dir / "shared"), Names{"out.wav"});
}

// A name that leads through /proc to an open descriptor is written through
// that descriptor's file, whatever it is: the name may have no file of its
// own (a pipe) or one that only the descriptor reaches. `stdout` here is a
// link to /proc/self/fd/1, as /dev/stdout is; the real /dev/stdout is not
// used, as a fault would replace it for the whole system.
TEST(Quen2wavPaths, ProcLinksAreWrittenInPlace) {
    struct Case {
        const char* output;
        bool regular_stdout;  // standard output a regular file, else a pipe
        bool force;
    };
    const Case cases[] = {
        {"stdout", true, true},
        {"stdout", true, false},
        {"stdout", false, false},
        {"/proc/self/fd/1", true, true},
        {"/proc/self/fd/1", false, false},
    };
    const Bytes stream = small_stream();
    const Bytes wave = naive_wave_file(stream);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.regular_stdout ? " to a file" : " to a pipe") +
                     (c.force ? " with -f" : ""));
        ScratchDir dir;
        write_file(dir / "in.quen", stream);
        ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);
        // The file a shell's "> so.wav" opens, with content from before.
        write_file(dir / "so.wav", Bytes(wave.size() + 1000, 'x'));
        int so = -1;
        if (c.regular_stdout) {
            so = open((dir / "so.wav").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(so, 0);
        }
        std::vector<std::string> args = {"-o", c.output, "in.quen"};
        if (c.force) args.insert(args.begin(), "-f");
        const auto result = run_quen2wav(args, {.cwd = dir.path(), .stdout_fd = so});
        if (so >= 0) close(so);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        if (c.regular_stdout) {
            EXPECT_TRUE(same_bytes(read_file(dir / "so.wav"), wave)) << "truncated, then written";
        } else {
            EXPECT_TRUE(same_bytes(result.out, wave));
        }
        EXPECT_TRUE(is_link(dir / "stdout"));
        EXPECT_EQ(entries(dir.path()), (Names{"in.quen", "so.wav", "stdout"}));
    }
}

// The input is never replaced by its own conversion, whether it is named or
// on standard input, and however the output reaches it.
TEST(Quen2wavPaths, TheInputOnStandardInputIsNotOverwritten) {
    for (const char* output : {"in.quen", "link.quen", "/proc/self/fd/0"}) {
        SCOPED_TRACE(output);
        ScratchDir dir;
        const Bytes stream = small_stream();
        write_file(dir / "in.quen", stream);
        ASSERT_EQ(symlink("in.quen", (dir / "link.quen").c_str()), 0);
        const int in = open((dir / "in.quen").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const auto result =
            run_quen2wav({"-f", "-o", output, "-"}, {.cwd = dir.path(), .stdin_fd = in});
        close(in);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(
            result.err.rfind(
                std::string("quen2wav: ") + output + ": output would overwrite the input\n", 0),
            0u)
            << result.err;
        EXPECT_TRUE(same_bytes(read_file(dir / "in.quen"), stream));
        EXPECT_TRUE(is_link(dir / "link.quen"));
        EXPECT_EQ(entries(dir.path()), (Names{"in.quen", "link.quen"}));
    }
}

// The library refuses as well, for callers other than quen2wav.
TEST(WaveFilePaths, ConvertToPathRefusesTheInputAsOutput) {
    ScratchDir dir;
    const Bytes stream = small_stream();
    write_file(dir / "in.quen", stream);
    ASSERT_EQ(symlink("in.quen", (dir / "link.quen").c_str()), 0);
    for (const char* output : {"in.quen", "link.quen"}) {
        SCOPED_TRACE(output);
        const int in = open((dir / "in.quen").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const quen::Status status = quen::convert_to_path(in, (dir / output).c_str());
        close(in);
        EXPECT_EQ(status.kind, quen::ErrorKind::usage);
        EXPECT_EQ(status.path, dir / output);
        EXPECT_TRUE(same_bytes(read_file(dir / "in.quen"), stream));
    }
}

// A loop device over a file of the test, for a block device as output.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing_path) {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open(backing_path.c_str(), O_RDWR | O_CLOEXEC);
        for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 20 && fd_ < 0; ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            path_ = "/dev/loop" + std::to_string(number);
            fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd_ >= 0 && ioctl(fd_, LOOP_SET_FD, backing) != 0) {
                close(fd_);  // taken by another process meanwhile
                fd_ = -1;
            }
        }
        if (fd_ < 0) error_ = std::strerror(errno);
        if (control >= 0) close(control);
        if (backing >= 0) close(backing);
    }
    ~LoopDevice() {
        if (fd_ < 0) return;
        ioctl(fd_, LOOP_CLR_FD, 0);
        close(fd_);
    }
    bool attached() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    Bytes first_bytes(size_t count) const {
        Bytes bytes(count);
        if (pread(fd_, bytes.data(), count, 0) != ssize_t(count))
            ADD_FAILURE() << "cannot read " << path_;
        return bytes;
    }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// A block device holds data of its own, like a file: it is overwritten only
// with -f, and then written in place.
TEST(Quen2wavPaths, ABlockDeviceNeedsForce) {
    ScratchDir dir;
    const Bytes stream = small_stream();
    const Bytes wave = naive_wave_file(stream);
    write_file(dir / "in.quen", stream);
    const Bytes image(1 << 20, 0x5A);
    write_file(dir / "disk.img", image);
    LoopDevice disk(dir / "disk.img");
    if (!disk.attached()) GTEST_SKIP() << "no loop device to attach: " << disk.error();

    const auto refused = run_quen2wav({"-o", disk.path(), "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err.rfind("quen2wav: " + disk.path() + ": output exists", 0), 0u)
        << refused.err;
    EXPECT_TRUE(same_bytes(disk.first_bytes(wave.size()),
                           Bytes(image.begin(), image.begin() + wave.size())));

    const auto forced = run_quen2wav({"-f", "-o", disk.path(), "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(same_bytes(disk.first_bytes(wave.size()), wave));
    EXPECT_EQ(entries(dir.path()), (Names{"disk.img", "in.quen"}));
}

// Any name the file system accepts works as output: a file name of 255
// bytes, and a path of 4095 bytes (the longest the system takes), new or
// replaced.
TEST(Quen2wavPaths, NamesAsLongAsTheSystemAccepts) {
    ScratchDir dir;
    const Bytes stream = small_stream();
    const Bytes wave = naive_wave_file(stream);
    write_file(dir / "in.quen", stream);
    const std::string long_name = std::string(251, 'n') + ".wav";
    // Folders of 200 bytes, then a file name that makes the path 4095 bytes.
    std::string deep = dir.path();
    while (4094 - deep.size() > 255) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string deep_file = deep + "/" + std::string(4095 - deep.size() - 1, 'f');
    ASSERT_EQ(deep_file.size(), 4095u);
    for (const std::string& output : {long_name, deep_file}) {
        SCOPED_TRACE(output.size());
        for (bool replace : {false, true}) {
            const auto result = run_quen2wav({"-f", "-o", output, "in.quen"}, {.cwd = dir.path()});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            const std::string path = output[0] == '/' ? output : dir / output;
            EXPECT_TRUE(same_bytes(read_file(path), wave)) << (replace ? "replaced" : "new");
        }
    }
    EXPECT_EQ(entries(dir.path()), (Names{std::string(200, 'd'), "in.quen", long_name}));
    const size_t slash = deep_file.rfind('/');
    EXPECT_EQ(entries(deep), Names{deep_file.substr(slash + 1)});
}

// The named temporary file, where unnamed ones cannot be made, fits the
// longest name as well.
TEST(TemporaryOutput, NamedTemporaryOfALongestName) {
    ScratchDir dir;
    const std::string target = dir / (std::string(251, 'n') + ".wav");
    quen::TemporaryOutput output;
    ASSERT_TRUE(output.create(target.c_str(), quen::TemporaryOutput::Naming::named).ok());
    const Names during = entries(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_LE(during.front().size(), 255u);
    EXPECT_EQ(dir / during.front(), output.temporary_path());
    ASSERT_EQ(write(output.fd(), "new", 3), 3);
    EXPECT_TRUE(output.commit(true).ok());
    EXPECT_TRUE(same_bytes(read_file(target), (Bytes{'n', 'e', 'w'})));
    EXPECT_EQ(entries(dir.path()), Names{target.substr(dir.path().size() + 1)});
}

}  // namespace
