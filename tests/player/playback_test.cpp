// A playback request without a window: the conversion in the working
// directory, the hand-off to a stub opener found on PATH, and the one-line
// reports of each failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_open.h"
#include "playback.h"
#include "test_support.h"
#include "wave_file.h"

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

    // Runs one request and returns what it printed.
    static std::string playback_output() {
        testing::internal::CaptureStdout();
        request_playback();
        return testing::internal::GetCapturedStdout();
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
    EXPECT_EQ(playback_output(), "");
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

// A failed conversion is reported in one line and nothing is handed on, so
// the desktop never plays a stale or partial file.
TEST_F(PlaybackTest, ConversionFailureIsReportedAndNothingIsHandedOff) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDir& work);
        const char* output;
    };
    const Case cases[] = {
        {"input missing", [](const TempDir&) {},
         "probleme avec la conversion: lorvane.quen: cannot open input: No such file or directory\n"},
        {"input is a folder", [](const TempDir& work) { std::filesystem::create_directory(work / kInputFile); },
         "probleme avec la conversion: lorvane.quen: cannot open input: Is a directory\n"},
        {"output is a folder that is not empty",
         [](const TempDir& work) {
             write_file(work / kInputFile, short_tune());
             std::filesystem::create_directories(work / "tesmir1.wav/kept");
         },
         "probleme avec la conversion: tesmir1.wav: cannot create output: Is a directory\n"},
    };
    write_stub_opener(stubs_.path(), log_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
            std::filesystem::remove_all(entry.path());
        c.prepare(work_);
        EXPECT_EQ(playback_output(), c.output);
        EXPECT_TRUE(read_lines(log_path()).empty());
    }
    // Nothing of the failed conversion is left beside the folder it could not replace.
    EXPECT_TRUE(file_exists(work_ / "tesmir1.wav/kept"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_.path()), {}), 2);
}

TEST_F(PlaybackTest, MissingOpenerIsReportedAfterTheConversion) {
    write_file(work_ / kInputFile, short_tune());
    EXPECT_EQ(playback_output(), "probleme avec la lecture: xdg-open: No such file or directory\n");
    EXPECT_EQ(read_file(work_ / kWaveFile), reference_wave(short_tune()));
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

// Each request opens, closes and frees everything it used; the leak checker
// covers the memory at exit, the descriptor count is read here.
TEST_F(PlaybackTest, ManyRequestsLeaveNoDescriptorBehind) {
    constexpr int kRequests = 200;
    write_stub_opener(stubs_.path(), log_path());
    write_file(work_ / kInputFile, short_tune());
    const int descriptors_before = open_descriptor_count(getpid());
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(playback_output(), "") << "request " << i;
    ASSERT_TRUE(wait_until([&] { return read_lines(log_path()).size() == kRequests; }, milliseconds(30000)));
    ASSERT_TRUE(wait_until([] { return children_of(getpid()).empty(); }, milliseconds(5000)));
    EXPECT_EQ(open_descriptor_count(getpid()), descriptors_before);
    EXPECT_EQ(read_file(work_ / kWaveFile), reference_wave(short_tune()));
}

}  // namespace
}  // namespace quen::player
