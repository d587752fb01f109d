// A playback request without a window: what it converts and where, the
// conversion in the working directory, the hand-off to a stub opener found
// on PATH and how the opener's end is reported, and the reasons of each
// failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iostream>

#include <quen/wave_file.h>
#include "data_files.h"
#include "desktop_open.h"
#include "playback.h"
#include "test_support.h"

namespace quen::player {
namespace {

using namespace test;
using std::chrono::milliseconds;

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_directory_, sizeof old_directory_), nullptr);
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        // Only the stub's folder: the real opener must stay out of reach.
        setenv("PATH", stubs_.path().c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        ASSERT_EQ(chdir(old_directory_), 0);
    }

    std::string log_path() const { return stubs_ / "calls.log"; }

    // Converts the fixed input as a request without a file does; returns
    // the failure's reason, empty on success.
    static std::string convert_default() {
        PlaybackTarget target;
        std::string reason;
        EXPECT_TRUE(choose_target({}, &target, &reason));
        EXPECT_EQ(target.input, "lorvane.quen");
        EXPECT_EQ(target.wave, "tesmir1.wav");
        EXPECT_EQ(target.hand_off_name, "tesmir1.wav");
        return convert_for_playback(target, &reason) ? "" : reason;
    }

    // What the decoder library makes of the same input elsewhere.
    static std::string reference_wave(const std::string& stream) {
        TempDir elsewhere;
        write_file(elsewhere / "in.quen", stream);
        const Status status = convert_file((elsewhere / "in.quen").c_str(), (elsewhere / "out.wav").c_str());
        EXPECT_TRUE(status.ok()) << status.message();
        return read_file(elsewhere / "out.wav");
    }

    TempDir work_;
    TempDir stubs_;

private:
    char old_directory_[PATH_MAX] = {};
    std::string old_path_;
};

TEST_F(PlaybackTest, ConvertsTheInputThenHandsTheWaveFileToTheOpener) {
    write_stub_opener(stubs_.path(), log_path());
    // Not /dev/null, so that the opener's /dev/null shows the redirection.
    write_file(stubs_ / "input", "");
    const int saved_input = dup(STDIN_FILENO);
    const int input = open((stubs_ / "input").c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    ASSERT_EQ(dup2(input, STDIN_FILENO), STDIN_FILENO);
    close(input);
    write_file(work_ / kInputFile, short_tune());
    EXPECT_EQ(convert_default(), "");
    std::string reason;
    EXPECT_TRUE(open_with_desktop(kWaveFile, &reason)) << reason;
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    const std::string wave = read_file(work_ / kWaveFile);
    EXPECT_GT(wave.size(), 44u);
    EXPECT_EQ(wave, reference_wave(short_tune()));
    ASSERT_TRUE(wait_until([&] { return read_lines(log_path()).size() == 1; }, milliseconds(5000)));
    const std::vector<OpenerCall> calls = read_opener_calls(log_path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument_count, 1);
    EXPECT_EQ(calls[0].argument, "tesmir1.wav");
    EXPECT_EQ(calls[0].working_directory, std::filesystem::canonical(work_.path()).string());
    EXPECT_EQ(calls[0].standard_input, "/dev/null");
}

// A failed conversion names the file and what failed, in one line.
TEST_F(PlaybackTest, ConversionFailureNamesTheFileAndTheCause) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDir& work);
        const char* reason;
    };
    // (Without lorvane.quen here, the demo of the data folder plays.)
    const Case cases[] = {
        {"input is a folder", [](const TempDir& work) { std::filesystem::create_directory(work / kInputFile); },
         "lorvane.quen: cannot open input: Is a directory"},
        {"output is a folder that is not empty",
         [](const TempDir& work) {
             write_file(work / kInputFile, short_tune());
             std::filesystem::create_directories(work / "tesmir1.wav/kept");
         },
         "tesmir1.wav: cannot create output: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
            std::filesystem::remove_all(entry.path());
        c.prepare(work_);
        EXPECT_EQ(convert_default(), c.reason);
    }
    // Nothing of the failed conversion is left beside the folder it could not replace.
    EXPECT_TRUE(file_exists(work_ / "tesmir1.wav/kept"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_.path()), {}), 2);
}

TEST_F(PlaybackTest, MissingOpenerIsReported) {
    std::string reason;
    bool ended = false;
    EXPECT_FALSE(open_with_desktop(kWaveFile, &reason, [&ended](int) { ended = true; }));
    EXPECT_EQ(reason, "xdg-open: No such file or directory");
    EXPECT_FALSE(ended);
}

TEST_F(PlaybackTest, OpenerThatCannotRunIsReported) {
    struct Case {
        const char* name;
        const char* script;
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"not executable", "#!/bin/sh\n", 0644, "xdg-open: Permission denied"},
        {"unknown format", "neither a script nor a program\n", 0755, "xdg-open: Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(stubs_ / "xdg-open", c.script);
        ASSERT_EQ(chmod((stubs_ / "xdg-open").c_str(), c.mode), 0);
        std::string reason;
        EXPECT_FALSE(open_with_desktop(kWaveFile, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// Without a desktop environment the opener runs the player in the foreground
// until playback ends; the request must not wait for that.
TEST_F(PlaybackTest, DoesNotWaitForTheOpener) {
    write_stub_opener(stubs_.path(), log_path(), 30);
    std::string reason;
    ASSERT_TRUE(open_with_desktop(kWaveFile, &reason)) << reason;
    ASSERT_TRUE(wait_until([&] { return read_lines(log_path()).size() == 1; }, milliseconds(5000)));
    const std::vector<OpenerCall> calls = read_opener_calls(log_path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(children_of(getpid()).size(), 1u);
    // The opener sleeps for 30 s: still running, it was not waited for.
    EXPECT_EQ(kill(calls[0].pid, 0), 0) << "the request returned only after the opener ended";
    kill(calls[0].pid, SIGKILL);
}

TEST_F(PlaybackTest, EndedOpenerIsReapedWithoutBeingWaitedFor) {
    write_stub_opener(stubs_.path(), log_path());
    std::string reason;
    ASSERT_TRUE(open_with_desktop(kWaveFile, &reason)) << reason;
    ASSERT_TRUE(wait_until([&] { return read_lines(log_path()).size() == 1; }, milliseconds(5000)));
    // No call into the player happens from here on, yet the child must go.
    EXPECT_TRUE(wait_until([] { return children_of(getpid()).empty(); }, milliseconds(5000)))
        << children_of(getpid()).size() << " child process(es) left, the first in state "
        << children_of(getpid()).front().second;
}

// The reaping thread reports how the opener ended: xdg-open ends with 3 or 4
// when no application could open the file, which sends the sound to the
// window instead.
TEST_F(PlaybackTest, OpenersEndIsReportedWithItsStatus) {
    const struct {
        const char* script;
        int status;
    } cases[] = {
        {"#!/bin/sh\nexit 0\n", 0},
        {"#!/bin/sh\nexit 3\n", 3},
        {"#!/bin/sh\nexit 4\n", 4},
        {"#!/bin/sh\nkill -TERM $$\n", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        write_file(stubs_ / "xdg-open", c.script);
        ASSERT_EQ(chmod((stubs_ / "xdg-open").c_str(), 0755), 0);
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<int> status;
        std::string reason;
        ASSERT_TRUE(open_with_desktop(kWaveFile, &reason, [&](int exit_status) {
            std::lock_guard<std::mutex> lock(mutex);
            status = exit_status;
            ended.notify_all();
        })) << reason;
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, milliseconds(5000), [&] { return status.has_value(); }));
        EXPECT_EQ(*status, c.status);
    }
}

// With a file, the wave file goes to a private folder of the user's cache,
// named after the file, and nothing is written beside the file.
TEST_F(PlaybackTest, AGivenFileIsConvertedIntoThePrivateCacheFolder) {
    TempDir home;
    write_file(work_ / "song.quen", short_tune());
    const struct {
        const char* name;
        std::optional<std::string> xdg_cache_home;
        std::string expected_folder;
    } cases[] = {
        {"XDG_CACHE_HOME", home / "xdg/cache", home / "xdg/cache/quen-player"},
        {"XDG_CACHE_HOME unset", std::nullopt, home / ".cache/quen-player"},
        {"XDG_CACHE_HOME relative", std::string("relative"), home / ".cache/quen-player"},
    };
    setenv("HOME", home.path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg_cache_home)
            setenv("XDG_CACHE_HOME", c.xdg_cache_home->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        PlayerOptions options;
        options.file = work_ / "song.quen";
        PlaybackTarget target;
        std::string reason;
        ASSERT_TRUE(choose_target(options, &target, &reason)) << reason;
        EXPECT_EQ(target.wave, c.expected_folder + "/song.wav");
        EXPECT_EQ(target.hand_off_name, target.wave);
        EXPECT_EQ(target.shown_name, "song.quen");
        ASSERT_TRUE(convert_for_playback(target, &reason)) << reason;
        EXPECT_EQ(read_file(target.wave), reference_wave(short_tune()));
        struct stat info;
        ASSERT_EQ(stat(c.expected_folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    // Nothing beside the file, nor a folder named after a relative XDG_CACHE_HOME.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_.path()), {}), 1);
}

// A cache folder that another user made first, or that others may write
// to, or that is a link, is passed over for a fresh private folder beside
// it; a link at the wave file's name is never followed, even in the
// user's own folder.
TEST_F(PlaybackTest, OnlyAPrivateCacheFolderIsTrusted) {
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;        // -1: the user's own
        bool link_folder;   // the folder is a link to a folder of the user's own
        bool trusted;
    } cases[] = {
        {"the user's own, private", 0700, uid_t(-1), false, true},
        {"writable by everyone", 0777, uid_t(-1), false, false},
        {"writable by its group", 0770, uid_t(-1), false, false},
        {"another user's", 0755, 4242, false, false},
        {"a link to a folder", 0700, uid_t(-1), true, false},
    };
    write_file(work_ / "song.quen", short_tune());
    const std::string expected = reference_wave(short_tune());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const std::string planted = base / "quen-player";
        if (c.link_folder) {
            ASSERT_EQ(mkdir((base / "elsewhere").c_str(), 0700), 0);
            ASSERT_EQ(symlink("elsewhere", planted.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
            ASSERT_EQ(chmod(planted.c_str(), c.mode), 0);
        }
        if (c.owner != uid_t(-1) && chown(planted.c_str(), c.owner, c.owner) != 0) {
            std::cerr << c.name << ": passed over, giving the folder to another user needs root\n";
            continue;
        }
        // What the other user hopes the conversion replaces.
        write_file(base / "precious.txt", "precious");
        ASSERT_EQ(symlink((base / "precious.txt").c_str(), (planted + "/song.wav").c_str()), 0);
        setenv("XDG_CACHE_HOME", base.path().c_str(), 1);
        PlayerOptions options;
        options.file = work_ / "song.quen";
        PlaybackTarget target;
        std::string reason;
        ASSERT_TRUE(choose_target(options, &target, &reason)) << reason;
        const std::string folder = target.wave.substr(0, target.wave.rfind('/'));
        if (c.trusted) {
            EXPECT_EQ(folder, planted);
        } else {
            EXPECT_TRUE(folder.starts_with(planted + "-")) << folder;
            struct stat info;
            ASSERT_EQ(lstat(folder.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, geteuid());
            // Every request of the run finds the same folder.
            PlaybackTarget again;
            ASSERT_TRUE(choose_target(options, &again, &reason)) << reason;
            EXPECT_EQ(again.wave, target.wave);
        }
        ASSERT_TRUE(convert_for_playback(target, &reason)) << reason;
        EXPECT_EQ(read_file(base / "precious.txt"), "precious");
        struct stat wave;
        ASSERT_EQ(lstat(target.wave.c_str(), &wave), 0);
        EXPECT_TRUE(S_ISREG(wave.st_mode));
        EXPECT_EQ(read_file(target.wave), expected);
    }
    unsetenv("XDG_CACHE_HOME");
}

// A wave file that is not a regular file would be written in place: a
// FIFO would hold the conversion until something read it.
TEST_F(PlaybackTest, AWaveFileThatIsNotARegularFileIsRefused) {
    write_file(work_ / kInputFile, short_tune());
    ASSERT_EQ(mkfifo((work_ / kWaveFile).c_str(), 0644), 0);
    EXPECT_EQ(convert_default(), "tesmir1.wav: not a regular file, so it is not written");
    ASSERT_EQ(unlink((work_ / kWaveFile).c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (work_ / kWaveFile).c_str()), 0);
    EXPECT_EQ(convert_default(), "tesmir1.wav: not a regular file, so it is not written");
}

// Failures that a real file cannot be made to give, through a stand-in
// converter: no exception escapes, and a folder that refuses a temporary
// file beside a writable wave file gets the wave file rewritten in place.
TEST_F(PlaybackTest, OutOfMemoryAndARefusedTemporaryFile) {
    const PlaybackTarget target{kInputFile, kWaveFile, kWaveFile, kInputFile};
    std::string reason;
    EXPECT_FALSE(convert_for_playback(target, &reason, [](const char*, const char*, const ConvertOptions&,
                                                          ConvertReport*) -> Status { throw std::bad_alloc(); }));
    EXPECT_EQ(reason, "out of memory");

    const Converter refused = [](const char*, const char* out, const ConvertOptions&, ConvertReport*) {
        return make_error(ErrorKind::output_open, EACCES, out);
    };
    write_file(work_ / kInputFile, short_tune());
    // No wave file to rewrite: the refusal is the answer.
    EXPECT_FALSE(convert_for_playback(target, &reason, refused));
    EXPECT_EQ(reason, "tesmir1.wav: cannot create output: Permission denied");
    // A longer old file, so that its tail would show if it were kept.
    write_file(work_ / kWaveFile, std::string(1 << 20, 'o'));
    reason.clear();
    EXPECT_TRUE(convert_for_playback(target, &reason, refused)) << reason;
    EXPECT_EQ(read_file(work_ / kWaveFile), reference_wave(short_tune()));
}

TEST(WaveNameTest, IsTheFilesNameWithTheExtensionReplaced) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"song.quen", "song.wav"},          {"/a/b/song.quen", "song.wav"},    {"a.b/song", "song.wav"},
        {"song.tar.quen", "song.tar.wav"},  {".hidden", ".hidden.wav"},        {"dir/", "dir.wav"},
        {"/", "sound.wav"},                 {"..", "sound.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(wave_name_for(c.path), c.name) << c.path;
}

// Each request opens, closes and frees everything it used; the leak checker
// covers the memory at exit, the descriptor count is read here.
TEST_F(PlaybackTest, ManyRequestsLeaveNoDescriptorBehind) {
    constexpr int kRequests = 200;
    write_stub_opener(stubs_.path(), log_path());
    write_file(work_ / kInputFile, short_tune());
    const int descriptors_before = open_descriptor_count(getpid());
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(convert_default(), "") << "request " << i;
        std::string reason;
        ASSERT_TRUE(open_with_desktop(kWaveFile, &reason)) << reason;
    }
    ASSERT_TRUE(wait_until([&] { return read_lines(log_path()).size() == kRequests; }, milliseconds(30000)));
    ASSERT_TRUE(wait_until([] { return children_of(getpid()).empty(); }, milliseconds(5000)));
    EXPECT_EQ(open_descriptor_count(getpid()), descriptors_before);
    EXPECT_EQ(read_file(work_ / kWaveFile), reference_wave(short_tune()));
}

}  // namespace
}  // namespace quen::player
