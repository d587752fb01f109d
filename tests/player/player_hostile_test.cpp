// The player in hostile surroundings, end to end: closed standard
// descriptors, a file size limit, a display that goes away, pictures that
// lie about their size, signals during a conversion, a wave file that is a
// FIFO, a closed output pipe, a folder that refuses new files, and more
// input during one conversion than SDL's own queue holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quen/wave_file.h>
#include "player_window_fixture.h"
#include "test_support.h"

namespace quen::player::window_test {
namespace {

// Names in the working directory that start with prefix: what a
// conversion interrupted part-way would leave behind.
std::vector<std::string> leftovers(const std::string& dir, const std::string& prefix = "tesmir1.wav.") {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
}

// True while the process holds an output open in dir: a named temporary
// file there, or an unnamed one, which /proc shows as "dir/#N (deleted)".
bool writes_in(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with(dir + "/tesmir1.wav.") || target.starts_with(dir + "/#")) return true;
    }
    return false;
}

// A BMP header declaring width x height 24-bit pixels, followed by only
// pixel_bytes bytes.
std::string lying_bmp(int32_t width, int32_t height, size_t pixel_bytes) {
    std::string bmp = test_pattern_bmp(1, 1).substr(0, 54);
    auto put32 = [&bmp](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = char(value >> (8 * i));
    };
    put32(2, uint32_t(54 + pixel_bytes));
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    put32(34, 0);
    return bmp + std::string(pixel_bytes, '\x55');
}

// A FIFO standing for lorvane.quen: a conversion reading it waits for
// whatever the test writes, for as long as the test holds it open.
class SlowInput {
public:
    explicit SlowInput(const std::string& path) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        // Read and write: the open does not wait for a reader.
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~SlowInput() { finish(""); }
    void write_bytes(const std::string& bytes) { EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Puts a regular file with then_bytes in the FIFO's place, for the
    // requests after this one, and ends this one's input.
    void finish(const std::string& then_bytes) {
        if (fd_ < 0) return;
        if (!then_bytes.empty()) {
            write_file(path_ + ".next", then_bytes);
            std::filesystem::rename(path_ + ".next", path_);
        }
        close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// A closed standard descriptor would be taken by the next file or
// connection opened (standard output by the X connection, so that every
// message went into the X protocol stream and Escape never ended it).
TEST_F(PlayerWindowTest, ClosedStandardDescriptorsAreTakenByNothingElse) {
    const struct {
        const char* name;
        std::vector<int> closed;
    } cases[] = {
        {"standard input", {0}},
        {"standard output", {1}},
        {"all three", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log_path());
        Process::Options options;
        options.argv = {QUEN_PLAYER_PATH};
        options.environment = player_environment();
        options.working_directory = work_dir();
        options.closed_fds = c.closed;
        options.own_group = true;
        player_ = std::make_unique<Process>(options);
        const std::string window = find_window();
        ASSERT_FALSE(window.empty());
        std::filesystem::remove(work_dir() + "/tesmir1.wav");  // a failure would print a message
        press_keys(window, {"l"});
        wait_for_opener_calls(1);
        EXPECT_EQ(read_opener_calls(log_path()).front().standard_input, "/dev/null");
        press_keys(window, {"Escape"});
        EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(0));
    }
}

// Past the file size limit the write fails (SIGXFSZ is ignored), the
// conversion reports it and leaves nothing, and the window goes on.
TEST_F(PlayerWindowTest, FileSizeLimitFailsTheConversionAndTheWindowGoesOn) {
    write_file(work_dir() + "/lorvane.quen", long_tune(2));
    Process::Options options;
    options.argv = {QUEN_PLAYER_PATH};
    options.environment = player_environment();
    options.working_directory = work_dir();
    options.stdout_path = root_ / "player.out";
    options.file_size_limit = 64 * 1024;
    options.own_group = true;
    player_ = std::make_unique<Process>(options);
    const std::string window = find_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_output_lines(1);
    EXPECT_EQ(player_output(), "probleme avec la conversion: tesmir1.wav: cannot write output: File too large\n");
    EXPECT_EQ(leftovers(work_dir()), std::vector<std::string>{});
    write_file(work_dir() + "/lorvane.quen", short_tune());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    EXPECT_EQ(wave_file(), reference_wave());
    quit_with_escape(window);
}

// SDL's handler calls exit() when the display goes away; shutting
// SDL down over the dead connection must not hold the player.
TEST_F(PlayerWindowTest, ItEndsAtOnceWhenItsDisplayGoesAway) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "while playing" : "idle");
        if (!server_) server_ = std::make_unique<XServer>(root_ / "xvfb.log");
        write_file(work_dir() + "/lorvane.quen", long_tune(5));
        const std::string window = start_player_window({"--play-here"});
        ASSERT_FALSE(window.empty());
        if (playing) {
            press_keys(window, {"l"});
            ASSERT_TRUE(wait_until([&] { return read_file(audio_capture_path()).size() > 44100; }, kEventTimeout));
        }
        const auto gone_at = std::chrono::steady_clock::now();
        server_.reset();
        const std::optional<int> status = player_->wait_for(milliseconds(5000));
        ASSERT_TRUE(status.has_value()) << "still running 5 s after its display went away";
        EXPECT_NE(*status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - gone_at, milliseconds(2000));
    }
}

// An icon larger than the X server takes in one request (2100 x 2100
// is refused) is passed over.
TEST_F(PlayerWindowTest, AnIconTooLargeForTheServerIsPassedOver) {
    write_file(work_dir() + "/corsa.bmp", test_pattern_bmp(2100, 2100));
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON:  not found.");
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

// A picture's declared size is checked against its file before it
// is loaded, which would otherwise allocate it all (2 x 2147483647 pixels
// from 70 bytes). The background gets the picture message; the icon is
// passed over.
TEST_F(PlayerWindowTest, PicturesThatDeclareMoreThanTheirFileHoldsAreRefused) {
    const std::string lie = lying_bmp(2, 2147483647, 16);
    ASSERT_EQ(lie.size(), 70u);
    write_file(work_dir() + "/corsa.bmp", lie);
    write_file(work_dir() + "/lecteur.bmp", lie);
    start_player(player_environment());
    EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(1));
    const std::vector<std::string> lines = read_lines(root_ / "player.out");
    ASSERT_EQ(lines.size(), 1u) << player_output();
    EXPECT_EQ(lines[0], "la premiere image casse les couilles: lecteur.bmp: the picture declares 2 x 2147483647 "
                        "pixels, more than its 70 bytes can hold");

    write_file(work_dir() + "/lecteur.bmp", test_pattern_bmp(210, 210));
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON:  not found.");
    quit_with_escape(window);
}

// Every signal that the converter cleans up on removes the
// conversion's temporary file, and the player ends by that signal.
TEST_F(PlayerWindowTest, SignalsDuringAConversionLeaveNothingBehind) {
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::filesystem::remove(work_dir() + "/lorvane.quen");
        SlowInput input(work_dir() + "/lorvane.quen");
        input.write_bytes(long_tune(3));
        const std::string window = start_player_window();
        ASSERT_FALSE(window.empty());
        press_keys(window, {"l"});
        ASSERT_TRUE(wait_until([&] { return writes_in(player_->pid(), work_dir()); }, kEventTimeout));
        ASSERT_EQ(kill(player_->pid(), signal_number), 0);
        EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(128 + signal_number));
        EXPECT_EQ(leftovers(work_dir()), std::vector<std::string>{});
        EXPECT_FALSE(file_exists(work_dir() + "/tesmir1.wav"));
        EXPECT_EQ(opener_calls(), 0u);
    }
}

// A tesmir1.wav that is a FIFO is refused (it would hold the
// conversion until something read it); a message, no hand-off, and the
// window goes on.
TEST_F(PlayerWindowTest, AWaveFileThatIsAFifoIsRefused) {
    ASSERT_EQ(mkfifo((work_dir() + "/tesmir1.wav").c_str(), 0644), 0);
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_output_lines(1);
    expect_status(window, false);
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "probleme avec la conversion: tesmir1.wav: not a regular file, so it is not "
                               "written\nExited cleanly\n");
    EXPECT_EQ(opener_calls(), 0u);
}

// A message written to a closed pipe fails with an error instead of
// killing the player with SIGPIPE.
TEST_F(PlayerWindowTest, AClosedOutputPipeDoesNotKillIt) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    std::filesystem::remove(work_dir() + "/lorvane.quen");  // the first request prints a message
    Process::Options options;
    options.argv = {QUEN_PLAYER_PATH};
    options.environment = player_environment();
    options.working_directory = work_dir();
    options.stdout_fd = ends[1];
    options.own_group = true;
    player_ = std::make_unique<Process>(options);
    close(ends[1]);
    const std::string window = find_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    expect_status(window, false);
    write_file(work_dir() + "/lorvane.quen", short_tune());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    press_keys(window, {"Escape"});
    EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(0));
}

// In a folder where no new file can be made but tesmir1.wav can be
// written, the wave file is rewritten in place. Run as an ordinary user, for
// whom permission bits count.
TEST_F(PlayerWindowTest, AFolderThatRefusesNewFilesGetsTheWaveFileRewritten) {
    constexpr uid_t kNobody = 65534;
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    write_file(log_path(), "");
    std::filesystem::permissions(log_path(), std::filesystem::perms(0666));
    write_file(work_dir() + "/tesmir1.wav", std::string(1 << 20, 'o'));
    std::filesystem::permissions(work_dir() + "/tesmir1.wav", std::filesystem::perms(0666));
    std::filesystem::permissions(work_dir(), std::filesystem::perms(0555));
    // A copy of the player where nobody may run it: the build tree may lie
    // in a folder only its owner can enter.
    const std::string player = root_ / "quen-player";
    std::filesystem::copy_file(QUEN_PLAYER_PATH, player, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(player, std::filesystem::perms(0755));
    Process::Options options;
    options.argv = {player};
    options.environment = player_environment();
    options.working_directory = work_dir();
    options.stdout_path = root_ / "player.out";
    options.user = kNobody;
    options.own_group = true;
    player_ = std::make_unique<Process>(options);
    const std::string window = find_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    EXPECT_EQ(wave_file(), reference_wave());
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
    std::filesystem::permissions(work_dir(), std::filesystem::perms(0755));
}

// SDL 1.2's queue holds 128 events. Presses made during one long
// conversion, far more than that, with Escape after them, are all kept and
// handled afterwards in their order; the window shows the conversion
// meanwhile.
TEST_F(PlayerWindowTest, NoEventIsLostDuringALongConversion) {
    constexpr int kClicks = 300;
    std::filesystem::remove(work_dir() + "/lorvane.quen");
    SlowInput input(work_dir() + "/lorvane.quen");
    input.write_bytes(short_tune());
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    expect_status(window, false);  // converting
    EXPECT_TRUE(xdotool({"mousemove", "--window", window, "105", "105", "click", "--repeat",
                         std::to_string(kClicks), "--delay", "0", "1"}));
    press_keys(window, {"Escape"});
    std::this_thread::sleep_for(milliseconds(300));  // so that the events surely reached the player
    EXPECT_EQ(opener_calls(), 0u) << "a request ran before the conversion ahead of it ended";
    input.finish(short_tune());
    EXPECT_EQ(player_->wait_for(milliseconds(60000)), std::optional<int>(0));
    const pid_t group = player_->pid();
    EXPECT_TRUE(wait_until([group] { return !group_has_members(group); }, kEventTimeout));
    EXPECT_EQ(opener_calls(), size_t(kClicks + 1));
    EXPECT_EQ(player_output(), "Exited cleanly\n");
    EXPECT_EQ(wave_file(), reference_wave());
}

}  // namespace
}  // namespace quen::player::window_test
