// The player end to end in a real X window: a private X server per test, the
// player in a temporary folder with a stub opener as the only program on its
// PATH, driven with xdotool and looked at with import.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "close_request.h"
#include "test_support.h"
#include "version.h"
#include "wave_file.h"

namespace quen::player {
namespace {

using namespace test;
using std::chrono::milliseconds;

constexpr milliseconds kToolTimeout(10000);
constexpr milliseconds kEventTimeout(10000);
constexpr const char* kCaption = "Simple lecteur au format Quen !";

// An Xvfb of its own on a display it picks itself (-displayfd), so that tests
// can run side by side; -noreset keeps it up between players.
class XServer {
public:
    explicit XServer(const std::string& log_path) {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        Process::Options options;
        options.argv = {"Xvfb", "-displayfd", std::to_string(pipe_ends[1]), "-noreset", "-nolisten", "tcp",
                        "-screen", "0", "640x480x24"};
        options.stdout_path = log_path;
        options.stderr_path = log_path;
        options.pass_fd = pipe_ends[1];
        options.own_group = true;
        process_ = std::make_unique<Process>(options);
        close(pipe_ends[1]);
        display_ = read_display_number(pipe_ends[0]);
        close(pipe_ends[0]);
        if (display_.empty()) ADD_FAILURE() << "Xvfb gave no display:\n" << read_file(log_path);
    }

    // ":N", or empty when the server did not come up.
    const std::string& display() const { return display_; }

private:
    // The server writes its display number once it accepts connections.
    static std::string read_display_number(int fd) {
        std::string digits;
        const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return ":" + digits;
            digits += c;
        }
        return {};
    }

    std::unique_ptr<Process> process_;
    std::string display_;
};

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

struct Screenshot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Reads a binary PPM (P6) with 8- or 16-bit samples.
std::optional<Screenshot> parse_ppm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int max_value = 0;
    Screenshot shot;
    in >> magic >> shot.width >> shot.height >> max_value;
    in.get();
    if (magic != "P6" || shot.width <= 0 || shot.height <= 0 || (max_value != 255 && max_value != 65535))
        return std::nullopt;
    const int sample_bytes = max_value == 255 ? 1 : 2;
    auto sample = [&in, sample_bytes] {
        const int high = in.get();
        if (sample_bytes == 2) in.get();  // the low byte adds nothing to 8-bit colours
        return uint8_t(high);
    };
    for (int i = 0; i < shot.width * shot.height; ++i) {
        const uint8_t r = sample(), g = sample(), b = sample();
        shot.pixels.push_back({r, g, b});
    }
    if (!in) return std::nullopt;
    return shot;
}

std::string describe(Rgb pixel) {
    return "(" + std::to_string(pixel.r) + ", " + std::to_string(pixel.g) + ", " + std::to_string(pixel.b) + ")";
}

class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Openers outliving a player are orphaned to this process, which
        // then reaps them, rather than to an init that might not.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::filesystem::create_directory(work_dir());
        std::filesystem::create_directory(stub_dir());
        write_file(work_dir() + "/corsa.bmp", test_pattern_bmp(32, 32));
        write_file(work_dir() + "/lecteur.bmp", test_pattern_bmp(210, 210));
        write_file(work_dir() + "/lorvane.quen", short_tune());
        write_stub_opener(stub_dir(), log_path());
        server_ = std::make_unique<XServer>(root_ / "xvfb.log");
        ASSERT_FALSE(server_->display().empty());
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "player output:\n" << read_file(root_ / "player.out") << "\nplayer errors:\n"
                      << read_file(root_ / "player.err") << "\n";
        }
        player_.reset();
        server_.reset();
    }

    std::string work_dir() const { return root_ / "work"; }
    std::string audio_capture_path() const { return root_ / "audio.raw"; }
    std::string stub_dir() const { return root_ / "stubs"; }
    std::string log_path() const { return root_ / "calls.log"; }
    std::string player_output() const { return read_file(root_ / "player.out"); }

    // The stub's folder is the player's whole PATH, so that the real opener
    // stays out of reach. The sanitizer options only matter in a build with
    // sanitizers.
    std::vector<std::string> player_environment(bool with_display = true,
                                                const std::string& more_sanitizer_options = "") const {
        std::vector<std::string> environment = {
            "PATH=" + stub_dir(),
            // Sound goes to a file; the cache and home are the test's own.
            "SDL_AUDIODRIVER=disk",
            "SDL_DISKAUDIOFILE=" + audio_capture_path(),
            "XDG_CACHE_HOME=" + (root_ / "cache"),
            "HOME=" + (root_ / "home"),
            // SDL unloads the X libraries it opened at run time before the
            // leak check runs, so their allocations surface as unknown
            // modules that no suppression can name. The player's own
            // conversions are leak-checked in the playback test instead.
            "ASAN_OPTIONS=detect_leaks=0" + more_sanitizer_options,
        };
        if (with_display) environment.push_back("DISPLAY=" + server_->display());
        return environment;
    }

    void start_player(std::vector<std::string> environment, const std::vector<std::string>& arguments = {}) {
        player_.reset();
        std::filesystem::remove(root_ / "player.out");
        std::filesystem::remove(audio_capture_path());
        Process::Options options;
        options.argv = {player_path_};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = std::move(environment);
        options.working_directory = work_dir();
        // Not /dev/null, so that the opener's /dev/null shows the player's redirection.
        write_file(root_ / "player.in", "");
        options.stdin_path = root_ / "player.in";
        options.stdout_path = root_ / "player.out";
        options.stderr_path = root_ / "player.err";
        options.own_group = true;
        player_ = std::make_unique<Process>(options);
    }

    // Starts the player and waits for its window; returns its id, or empty.
    std::string start_player_window(const std::vector<std::string>& arguments = {}) {
        start_player(player_environment(), arguments);
        return find_window();
    }

    std::string find_window() {
        const auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", std::string("^") + kCaption + "$"});
        if (!found) return {};
        std::istringstream ids(*found);
        std::string id;
        ids >> id;
        return id;
    }

    std::optional<std::string> xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        return run_tool(arguments, kToolTimeout, std::vector<std::string>{"DISPLAY=" + server_->display()});
    }

    void press_keys(const std::string& window, const std::vector<std::string>& keys) {
        std::vector<std::string> arguments = {"windowfocus", "--sync", window, "key", "--delay", "0"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        EXPECT_TRUE(xdotool(arguments));
    }

    void click(const std::string& window, int x, int y, int button = 1) {
        EXPECT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                             "--delay", "0", std::to_string(button)}));
    }

    Geometry geometry(const std::string& window) {
        Geometry result;
        const auto text = xdotool({"getwindowgeometry", "--shell", window});
        if (!text) return result;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (key == "X") result.x = value;
            if (key == "Y") result.y = value;
            if (key == "WIDTH") result.width = value;
            if (key == "HEIGHT") result.height = value;
        }
        return result;
    }

    std::optional<Screenshot> screenshot() {
        const std::string path = root_ / "screen.ppm";
        if (!run_tool({"import", "-display", server_->display(), "-window", "root", "-depth", "8", "ppm:" + path},
                      kToolTimeout))
            return std::nullopt;
        return parse_ppm(read_file(path));
    }

    // Empty when the window shows a picture of the given size at its top
    // left on black, else the first pixel that differs.
    static std::string compare_window(const Screenshot& shot, const Geometry& where, int width, int height) {
        for (int y = 0; y < where.height; ++y) {
            for (int x = 0; x < where.width; ++x) {
                const Rgb expected = x < width && y < height ? test_pattern(x, y) : Rgb{0, 0, 0};
                const Rgb seen = shot.at(where.x + x, where.y + y);
                if (seen != expected)
                    return "window pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                           describe(seen) + ", expected " + describe(expected);
            }
        }
        return {};
    }

    // The picture may reach the screen a moment after the window maps.
    void expect_picture(const std::string& window, int width, int height, milliseconds timeout = milliseconds(5000)) {
        const Geometry where = geometry(window);
        ASSERT_EQ(where.width, 210);
        ASSERT_EQ(where.height, 210);
        std::string difference = "no screenshot";
        wait_until(
            [&] {
                const std::optional<Screenshot> shot = screenshot();
                difference = shot ? compare_window(*shot, where, width, height) : "no screenshot";
                return difference.empty();
            },
            timeout);
        EXPECT_EQ(difference, "");
    }

    // While a request is handled a band at the bottom shows its state over
    // the picture: above the band the picture is unchanged; in it every
    // pixel is the picture dimmed to a third, or text (white), or the
    // progress bar (amber for what was played, grey for the rest). Empty
    // when the window shows that, with some text, else what differs.
    static std::string compare_status(const Screenshot& shot, const Geometry& where, bool with_progress) {
        constexpr int kBandTop = 154;
        constexpr Rgb kWhite{255, 255, 255}, kAmber{255, 196, 64}, kGrey{96, 96, 96};
        int white = 0, amber = 0;
        for (int y = 0; y < where.height; ++y) {
            for (int x = 0; x < where.width; ++x) {
                const Rgb picture = test_pattern(x, y);
                const Rgb seen = shot.at(where.x + x, where.y + y);
                const Rgb dimmed{uint8_t(picture.r / 3), uint8_t(picture.g / 3), uint8_t(picture.b / 3)};
                const bool fits = y < kBandTop ? seen == picture
                                               : seen == dimmed || seen == kWhite || seen == kAmber || seen == kGrey;
                if (!fits)
                    return "window pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + describe(seen);
                white += y >= kBandTop && seen == kWhite;
                amber += y >= kBandTop && seen == kAmber;
            }
        }
        if (white < 50) return "no text in the band";
        if (with_progress && amber == 0) return "no progress in the bar";
        return {};
    }

    // Waits until the window shows a state over the picture; returns the screenshot.
    std::optional<Screenshot> expect_status(const std::string& window, bool with_progress) {
        const Geometry where = geometry(window);
        std::string difference = "no screenshot";
        std::optional<Screenshot> shot;
        wait_until(
            [&] {
                shot = screenshot();
                difference = shot ? compare_status(*shot, where, with_progress) : "no screenshot";
                return difference.empty();
            },
            milliseconds(5000));
        EXPECT_EQ(difference, "");
        return difference.empty() ? shot : std::nullopt;
    }

    // The sound the disk audio driver captured. The device is opened as
    // 16-bit stereo whatever the player asks for, each sample in both
    // channels; returned as one channel.
    std::vector<int16_t> captured_samples() const {
        const std::string bytes = read_file(audio_capture_path());
        std::vector<int16_t> samples;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const int16_t left = int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
            const int16_t right = int16_t(uint8_t(bytes[i + 2]) | uint8_t(bytes[i + 3]) << 8);
            if (left != right) {
                ADD_FAILURE() << "channels differ at frame " << i / 4;
                return {};
            }
            samples.push_back(left);
        }
        return samples;
    }

    // The samples of a wave file the converter wrote (44-byte header).
    static std::vector<int16_t> wave_samples(const std::string& wave) {
        std::vector<int16_t> samples;
        for (size_t i = 44; i + 2 <= wave.size(); i += 2)
            samples.push_back(int16_t(uint8_t(wave[i]) | uint8_t(wave[i + 1]) << 8));
        return samples;
    }

    // Where all of expected lies in captured, in order, each sample within
    // one level (the device's conversion through floats scales by
    // 32767/32768); npos when nowhere.
    static size_t find_samples(const std::vector<int16_t>& captured, const std::vector<int16_t>& expected) {
        if (expected.empty() || captured.size() < expected.size()) return std::string::npos;
        for (size_t start = 0; start + expected.size() <= captured.size(); ++start) {
            size_t i = 0;
            while (i < expected.size() && std::abs(int(captured[start + i]) - int(expected[i])) <= 1) ++i;
            if (i == expected.size()) return start;
        }
        return std::string::npos;
    }

    // The window went back to its picture, which it does once playback
    // ended, and the device received the samples of the wave file at
    // wave_path and nothing else.
    void expect_played(const std::string& window, const std::string& wave_path) {
        expect_picture(window, 210, 210, milliseconds(15000));
        const std::vector<int16_t> captured = captured_samples();
        const std::vector<int16_t> expected = wave_samples(read_file(wave_path));
        ASSERT_FALSE(expected.empty());
        const size_t start = find_samples(captured, expected);
        EXPECT_NE(start, std::string::npos) << "the " << expected.size() << " samples are not among the "
                                            << captured.size() << " captured";
        // Nothing else was played: what comes before and after is silence.
        if (start == std::string::npos) return;
        for (size_t i = 0; i < captured.size(); ++i) {
            if (i < start || i >= start + expected.size()) {
                ASSERT_EQ(captured[i], 0) << "captured sample " << i;
            }
        }
    }

    size_t opener_calls() const { return read_lines(log_path()).size(); }

    void wait_for_opener_calls(size_t count) {
        EXPECT_TRUE(wait_until([&] { return opener_calls() >= count; }, kEventTimeout))
            << opener_calls() << " opener call(s), expected " << count;
    }

    void wait_for_output_lines(size_t count) {
        EXPECT_TRUE(wait_until([&] { return read_lines(root_ / "player.out").size() >= count; }, kEventTimeout))
            << "player output so far: " << player_output();
    }

    // Ends the player with Escape and checks the clean end; then waits for
    // every opener it started to end, so that the opener log is final.
    void quit_with_escape(const std::string& window) {
        press_keys(window, {"Escape"});
        expect_clean_exit();
    }

    void expect_clean_exit() {
        EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(0));
        const pid_t group = player_->pid();
        EXPECT_TRUE(wait_until([group] { return !group_has_members(group); }, kEventTimeout));
        EXPECT_TRUE(player_output().ends_with("Exited cleanly\n")) << player_output();
    }

    std::string reference_wave() const {
        const std::string in = root_ / "reference.quen";
        const std::string out = root_ / "reference.wav";
        write_file(in, short_tune());
        const Status status = convert_file(in.c_str(), out.c_str());
        EXPECT_TRUE(status.ok()) << status.message();
        return read_file(out);
    }

    std::string wave_file() const { return read_file(work_dir() + "/tesmir1.wav"); }

    // Copies the player as an installed program would be laid out under
    // prefix, with an empty data folder beside it, and runs that copy from
    // then on: a program outside its build tree, whose data folder lacks
    // whatever the test leaves out.
    std::string install_player(const std::string& prefix) {
        std::filesystem::create_directories(prefix + "/bin");
        std::filesystem::create_directories(prefix + "/share/quen-player");
        std::filesystem::copy_file(QUEN_PLAYER_PATH, prefix + "/bin/quen-player");
        player_path_ = prefix + "/bin/quen-player";
        return prefix + "/share/quen-player";
    }

    TempDir root_;
    std::string player_path_ = QUEN_PLAYER_PATH;
    std::unique_ptr<XServer> server_;
    std::unique_ptr<Process> player_;
};

// The icon as the window manager sees it: its width and height, which lead
// the property, or the line telling that there is none.
std::string icon_property(const std::string& display, const std::string& window) {
    const auto text = run_tool(
        {"xprop", "-display", display, "-id", window, "-f", "_NET_WM_ICON", "32c", " $0, $1\n", "_NET_WM_ICON"},
        kToolTimeout);
    return text ? text->substr(0, text->find('\n')) : "";
}

TEST_F(PlayerWindowTest, ShowsThePictureInItsCaptionedWindowAndRedrawsItWhenExposed) {
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON(CARDINAL) 32, 32");
    // Unmapping drops the window's contents; only a redraw brings them back.
    ASSERT_TRUE(xdotool({"windowunmap", "--sync", window}));
    ASSERT_TRUE(xdotool({"windowmap", "--sync", window}));
    expect_picture(window, 210, 210);
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
    EXPECT_EQ(opener_calls(), 0u);
}

TEST_F(PlayerWindowTest, PictureIsDrawnUnscaledAtTheTopLeftOnBlack) {
    const struct {
        int width, height;
    } sizes[] = {{120, 80}, {300, 260}, {210, 100}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        write_file(work_dir() + "/lecteur.bmp", test_pattern_bmp(size.width, size.height));
        const std::string window = start_player_window();
        ASSERT_FALSE(window.empty());
        expect_picture(window, size.width, size.height);
        quit_with_escape(window);
    }
}

// Every request converts the demo into the exact wave file and calls the
// opener once with its name; presses on the first row or column do nothing.
// Events are handled in order, so the final count after a clean end shows
// that no ignored event asked for playback.
TEST_F(PlayerWindowTest, KeysAndClicksEachConvertAndHandOffOnce) {
    const std::string expected_wave = reference_wave();
    ASSERT_GT(expected_wave.size(), 44u);
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());

    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    EXPECT_EQ(wave_file(), expected_wave);
    const std::vector<OpenerCall> calls = read_opener_calls(log_path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument_count, 1);
    EXPECT_EQ(calls[0].argument, "tesmir1.wav");
    EXPECT_EQ(calls[0].working_directory, std::filesystem::canonical(work_dir()).string());
    EXPECT_EQ(calls[0].standard_input, "/dev/null");

    std::filesystem::remove(work_dir() + "/tesmir1.wav");
    press_keys(window, {"k", "shift+l"});
    wait_for_opener_calls(2);
    EXPECT_EQ(wave_file(), expected_wave);

    std::filesystem::remove(work_dir() + "/tesmir1.wav");
    click(window, 0, 100);
    click(window, 100, 0);
    click(window, 1, 1);
    wait_for_opener_calls(3);
    EXPECT_EQ(wave_file(), expected_wave);

    const struct {
        int x, y, button;
    } presses[] = {{209, 209, 1}, {105, 105, 2}, {105, 105, 3}, {105, 105, 4}, {105, 105, 5}};
    size_t expected_calls = 3;
    for (const auto& press : presses) {
        SCOPED_TRACE("button " + std::to_string(press.button));
        click(window, press.x, press.y, press.button);
        wait_for_opener_calls(++expected_calls);
    }
    quit_with_escape(window);
    EXPECT_EQ(opener_calls(), expected_calls);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

TEST_F(PlayerWindowTest, EscapeAndTheCloseButtonEndItCleanly) {
    for (const bool by_close_button : {false, true}) {
        SCOPED_TRACE(by_close_button ? "close button" : "Escape");
        const std::string window = start_player_window();
        ASSERT_FALSE(window.empty());
        if (by_close_button)
            ASSERT_TRUE(send_close_request(server_->display(), window));
        else
            press_keys(window, {"Escape"});
        expect_clean_exit();
        EXPECT_EQ(player_output(), "Exited cleanly\n");
    }
}

TEST_F(PlayerWindowTest, MissingBackgroundPictureEndsTheStartWithTheThirdMessage) {
    install_player(root_ / "prefix");
    std::filesystem::remove(work_dir() + "/lecteur.bmp");
    start_player(player_environment());
    EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(1));
    const std::vector<std::string> lines = read_lines(root_ / "player.out");
    ASSERT_EQ(lines.size(), 1u) << player_output();
    const std::string prefix = "la premiere image casse les couilles: ";
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    EXPECT_GT(lines[0].size(), prefix.size()) << "no reason given";
}

TEST_F(PlayerWindowTest, MissingIconIsPassedOverSilently) {
    install_player(root_ / "prefix");
    std::filesystem::remove(work_dir() + "/corsa.bmp");
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON:  not found.");
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

// Without a display SDL would fall back to an invisible window that nobody
// could see or close; the player refuses to start instead.
TEST_F(PlayerWindowTest, NoDisplayEndsTheStartWithTheFirstMessage) {
    const struct {
        const char* name;
        std::vector<std::string> extra_environment;
        const char* in_reason;  // what the user can act on
    } cases[] = {
        {"DISPLAY unset", {}, "DISPLAY is not set"},
        {"DISPLAY names no server", {"DISPLAY=:65000"}, ":65000"},
        {"X driver asked for by name", {"SDL_VIDEODRIVER=x11"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment = player_environment(false);
        environment.insert(environment.end(), c.extra_environment.begin(), c.extra_environment.end());
        start_player(environment);
        EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(1));
        const std::vector<std::string> lines = read_lines(root_ / "player.out");
        ASSERT_EQ(lines.size(), 1u) << player_output();
        const std::string prefix = "probleme avec l'initialisation SDL: ";
        EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
        EXPECT_GT(lines[0].size(), prefix.size()) << "no reason given";
        EXPECT_NE(lines[0].find(c.in_reason), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("SDL_VIDEODRIVER"), std::string::npos) << "a hint that leads to an invisible window";
    }
}

TEST_F(PlayerWindowTest, IdleWindowCostsNoCpu) {
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    const long before = cpu_ticks(player_->pid());
    std::this_thread::sleep_for(milliseconds(2000));
    const long used = cpu_ticks(player_->pid()) - before;
    const double share_of_a_core = double(used) / double(sysconf(_SC_CLK_TCK)) / 2.0;
    RecordProperty("idle_cpu_percent", std::to_string(100.0 * share_of_a_core));
    std::cout << "idle CPU over 2 s: " << used << " ticks, " << 100.0 * share_of_a_core << " % of a core\n";
    // A loop that never waits takes a whole core; 10 % leaves room for a busy machine.
    EXPECT_LT(share_of_a_core, 0.10);
    quit_with_escape(window);
}

// Without a desktop environment the opener plays in the foreground; the
// window must keep answering meanwhile, and an opener that has ended must
// not stay behind as a zombie while the window idles.
TEST_F(PlayerWindowTest, OpenerRunsOnItsOwnAndIsReaped) {
    write_stub_opener(stub_dir(), log_path(), 60);
    std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    press_keys(window, {"Escape"});
    EXPECT_EQ(player_->wait_for(milliseconds(5000)), std::optional<int>(0)) << "the window waited for the opener";
    player_.reset();  // kills the sleeping opener with the player's group

    std::filesystem::remove(log_path());
    write_stub_opener(stub_dir(), log_path());
    window = start_player_window();
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    const pid_t player = player_->pid();
    EXPECT_TRUE(wait_until([player] { return children_of(player).empty(); }, milliseconds(5000)))
        << "the ended opener stayed a child of the player";
    quit_with_escape(window);
}

TEST_F(PlayerWindowTest, ManyConversionsLeaveNoDescriptorsOrMemoryBehind) {
    constexpr size_t kWarmUp = 20;
    constexpr size_t kConversions = 200;
    // The address sanitizer keeps freed memory out of use for a while to
    // catch late accesses, which would look like growth here.
    start_player(player_environment(true, ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    const std::string window = find_window();
    ASSERT_FALSE(window.empty());
    const pid_t player = player_->pid();
    // Clicks, not keys: presses of one key in quick succession look like
    // the key's auto-repeat, which SDL drops. In batches: SDL 1.2's event
    // queue holds 128 events and drops the rest, and a burst of clicks
    // queued during one conversion would overflow it.
    auto convert_times = [&](size_t times) {
        constexpr size_t kBatch = 20;
        const size_t calls_before = opener_calls();
        for (size_t done = 0; done < times; done += kBatch) {
            const size_t batch = std::min(kBatch, times - done);
            EXPECT_TRUE(xdotool({"mousemove", "--window", window, "105", "105", "click", "--repeat",
                                 std::to_string(batch), "--delay", "0", "1"}));
            wait_for_opener_calls(calls_before + done + batch);
        }
        EXPECT_TRUE(wait_until([player] { return children_of(player).empty(); }, kEventTimeout));
    };
    // The first requests bring in what stays for the whole run (thread
    // stacks, allocator pools); growth is measured after them, over two
    // equal runs. A leak grows both; a busy machine may make one request
    // start one more rendering thread than any before it, which raises
    // the resident size once, in one of the two.
    convert_times(kWarmUp);
    const int descriptors_before = open_descriptor_count(player);
    const long resident_before = resident_kib(player);
    convert_times(kConversions / 2);
    const long resident_halfway = resident_kib(player);
    convert_times(kConversions / 2);
    const int descriptors_after = open_descriptor_count(player);
    const long resident_after = resident_kib(player);
    std::cout << "descriptors " << descriptors_before << " -> " << descriptors_after << ", resident KiB "
              << resident_before << " -> " << resident_halfway << " -> " << resident_after << "\n";
    EXPECT_EQ(descriptors_after, descriptors_before);
    // One conversion writes some hundreds of KiB of working storage: one
    // leaked per request would add tens of MiB to each run.
    EXPECT_LT(std::min(resident_halfway - resident_before, resident_after - resident_halfway), 2048);
    quit_with_escape(window);
    EXPECT_EQ(opener_calls(), kWarmUp + kConversions);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

// A request that fails prints one line and hands nothing on; the window
// goes on, and the next request, once the cause is gone, works.
TEST_F(PlayerWindowTest, FailedRequestIsReportedAndTheWindowGoesOn) {
    const std::string expected_wave = reference_wave();
    const struct {
        const char* name;
        const char* message_start;
        bool opener_reachable;
    } cases[] = {
        {"output cannot be written", "probleme avec la conversion: tesmir1.wav: ", true},
        // The sound then plays in the window.
        {"no opener", "probleme avec la lecture: xdg-open: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work_dir() + "/tesmir1.wav");
        std::filesystem::remove(log_path());
        // A folder that is not empty cannot be replaced by the finished file.
        if (c.opener_reachable) std::filesystem::create_directories(work_dir() + "/tesmir1.wav/kept");
        if (!c.opener_reachable) std::filesystem::remove(stub_dir() + "/xdg-open");
        const std::string window = start_player_window();
        ASSERT_FALSE(window.empty());
        press_keys(window, {"l"});
        wait_for_output_lines(1);
        const std::vector<std::string> lines = read_lines(root_ / "player.out");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.message_start)) << lines[0];
        EXPECT_GT(lines[0].size(), std::string(c.message_start).size()) << "no reason given";

        std::filesystem::remove_all(work_dir() + "/tesmir1.wav");
        write_stub_opener(stub_dir(), log_path());
        press_keys(window, {"l"});
        wait_for_opener_calls(1);
        EXPECT_EQ(wave_file(), expected_wave);
        expect_picture(window, 210, 210);
        quit_with_escape(window);
        EXPECT_EQ(opener_calls(), 1u) << "the failed request handed something on";
        EXPECT_EQ(player_output(), lines[0] + "\nExited cleanly\n");
    }
}

// About seconds of sound: one-second glides between levels.
std::string long_tune(int seconds) {
    std::vector<Segment> segments;
    for (int i = 0; i < seconds; ++i) segments.push_back({uint16_t(i % 2 == 0 ? 42000 : 24000), 44100});
    return quen_stream(segments);
}

std::string source_file(const std::string& relative) {
    const char* source = std::getenv("QUEN_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "QUEN_SOURCE_DIR is not set";
    return std::string(source != nullptr ? source : ".") + "/" + relative;
}

// With no opener at all, L in the demo's folder plays the demo in the
// window: the device receives the samples of tesmir1.wav, in order, and
// the window shows that it plays, then its picture again.
TEST_F(PlayerWindowTest, WithoutAnOpenerTheDemoPlaysInTheWindow) {
    write_file(work_dir() + "/lorvane.quen", read_file(source_file("assets/lorvane.quen")));
    std::filesystem::remove(stub_dir() + "/xdg-open");
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 210, 210);
    press_keys(window, {"l"});
    expect_status(window, true);
    expect_played(window, work_dir() + "/tesmir1.wav");
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "probleme avec la lecture: xdg-open: No such file or directory\nExited cleanly\n");
}

// xdg-open ends with 3 or 4 when it finds no application for the file; the
// sound then plays in the window. While the opener runs, the window says
// that the sound went to the desktop.
TEST_F(PlayerWindowTest, AnOpenerThatCannotPlayHandsTheSoundBack) {
    for (const int status : {3, 4}) {
        SCOPED_TRACE("opener status " + std::to_string(status));
        std::filesystem::remove(log_path());
        write_file(stub_dir() + "/xdg-open", "#!/bin/sh\n/bin/echo \"$1\" >> '" + log_path() +
                                                 "'\n/bin/sleep 1\nexit " + std::to_string(status) + "\n");
        const std::string window = start_player_window();
        ASSERT_FALSE(window.empty());
        press_keys(window, {"l"});
        expect_status(window, false);
        expect_played(window, work_dir() + "/tesmir1.wav");
        quit_with_escape(window);
        EXPECT_EQ(opener_calls(), 1u);
        EXPECT_EQ(player_output(),
                  "probleme avec la lecture: xdg-open ended with status " + std::to_string(status) + "\nExited cleanly\n");
    }
}

TEST_F(PlayerWindowTest, PlayHereSkipsTheDesktop) {
    const std::string window = start_player_window({"--play-here"});
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    expect_played(window, work_dir() + "/tesmir1.wav");
    EXPECT_EQ(wave_file(), reference_wave());
    quit_with_escape(window);
    EXPECT_EQ(opener_calls(), 0u);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

// A new request stops the sound and plays the new file from its beginning;
// Space pauses (the progress stands still) and resumes; Escape stops the
// sound at once and ends cleanly.
TEST_F(PlayerWindowTest, RequestsRestartSpacePausesAndEscapeStopsTheSound) {
    write_file(work_dir() + "/lorvane.quen", long_tune(4));
    const std::string window = start_player_window({"--play-here"});
    ASSERT_FALSE(window.empty());
    const pid_t player = player_->pid();
    const size_t second = 44100;
    auto captured_more_than = [&](size_t samples) {
        return wait_until([&] { return read_file(audio_capture_path()).size() / 4 > samples; }, kEventTimeout);
    };
    press_keys(window, {"l"});
    ASSERT_TRUE(captured_more_than(second));
    press_keys(window, {"l"});
    expect_played(window, work_dir() + "/tesmir1.wav");

    press_keys(window, {"l"});
    ASSERT_TRUE(captured_more_than(second / 2));
    press_keys(window, {"space"});
    std::optional<Screenshot> paused = expect_status(window, true);
    std::this_thread::sleep_for(milliseconds(600));
    const std::optional<Screenshot> still = screenshot();
    ASSERT_TRUE(paused && still);
    EXPECT_TRUE(paused->pixels == still->pixels) << "the progress moved while paused";
    // Playing costs little: measured over a second of sound.
    press_keys(window, {"space"});
    const long before = cpu_ticks(player);
    std::this_thread::sleep_for(milliseconds(1000));
    const double share_of_a_core = double(cpu_ticks(player) - before) / double(sysconf(_SC_CLK_TCK));
    std::cout << "CPU while playing: " << 100.0 * share_of_a_core << " % of a core\n";
    EXPECT_LT(share_of_a_core, 0.25);

    const auto escape_at = std::chrono::steady_clock::now();
    press_keys(window, {"Escape"});
    EXPECT_EQ(player_->wait_for(kEventTimeout), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - escape_at, milliseconds(1500)) << "the sound was not stopped at once";
    EXPECT_LT(captured_samples().size(), wave_samples(wave_file()).size() + second);
    EXPECT_EQ(player_output(), "Exited cleanly\n");
}

// No sound device: one line with the reason, and the window goes on.
TEST_F(PlayerWindowTest, NoSoundDeviceIsReportedAndTheWindowGoesOn) {
    write_file(root_ / "not-a-folder", "");
    const struct {
        const char* name;
        std::string variable;
    } cases[] = {
        {"device cannot be opened", "SDL_DISKAUDIOFILE=" + (root_ / "not-a-folder/audio.raw")},
        {"no such driver", "SDL_AUDIODRIVER=no-such-driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment = player_environment();
        const std::string name = c.variable.substr(0, c.variable.find('=') + 1);
        for (std::string& entry : environment)
            if (entry.starts_with(name)) entry = c.variable;
        start_player(environment, {"--play-here"});
        const std::string window = find_window();
        ASSERT_FALSE(window.empty());
        press_keys(window, {"l"});
        wait_for_output_lines(1);
        expect_status(window, false);
        press_keys(window, {"l"});
        wait_for_output_lines(2);
        quit_with_escape(window);
        const std::vector<std::string> lines = read_lines(root_ / "player.out");
        ASSERT_EQ(lines.size(), 3u) << player_output();
        const std::string prefix = "probleme avec le son: ";
        EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
        EXPECT_GT(lines[0].size(), prefix.size()) << "no reason given";
        EXPECT_EQ(lines[1], lines[0]);
    }
}

// A file given on the command line is converted into the user's cache
// folder, from any working directory, and nothing is written beside it.
TEST_F(PlayerWindowTest, AGivenFilePlaysFromAnywhereAndNothingIsWrittenBesideIt) {
    const std::string other = root_ / "other";
    std::filesystem::create_directory(other);
    write_file(other + "/song.quen", long_tune(1));
    std::filesystem::remove(work_dir() + "/lorvane.quen");
    const std::string cached = root_ / "cache/quen-player/song.wav";
    const std::string expected = [&] {
        const Status status = convert_file((other + "/song.quen").c_str(), (root_ / "song.wav").c_str());
        EXPECT_TRUE(status.ok()) << status.message();
        return read_file(root_ / "song.wav");
    }();

    std::string window = start_player_window({other + "/song.quen"});
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    EXPECT_EQ(read_file(cached), expected);
    const std::vector<OpenerCall> calls = read_opener_calls(log_path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument, cached);
    quit_with_escape(window);

    window = start_player_window({"--play-here", "--", other + "/song.quen"});
    ASSERT_FALSE(window.empty());
    press_keys(window, {"l"});
    expect_played(window, root_ / "song.wav");
    quit_with_escape(window);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1) << "written beside the file";
    EXPECT_FALSE(file_exists(work_dir() + "/tesmir1.wav"));
}

// Reads an uncompressed 24-bit BMP, rows bottom first.
std::vector<Rgb> read_bmp24(const std::string& bytes, int* width, int* height) {
    auto le32 = [&bytes](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint32_t offset = le32(10);
    *width = int(le32(18));
    *height = int(le32(22));
    const size_t row_bytes = (size_t(*width) * 3 + 3) / 4 * 4;
    std::vector<Rgb> pixels;
    for (int y = 0; y < *height; ++y) {
        const size_t row = offset + size_t(*height - 1 - y) * row_bytes;
        for (int x = 0; x < *width; ++x) {
            const size_t at = row + size_t(x) * 3;
            pixels.push_back({uint8_t(bytes[at + 2]), uint8_t(bytes[at + 1]), uint8_t(bytes[at])});
        }
    }
    return pixels;
}

// Without pictures in the working directory, the program's own are used:
// for a program run from its build tree, those of the source tree.
TEST_F(PlayerWindowTest, PicturesComeFromTheDataFolderWhenNotInTheWorkingDirectory) {
    std::filesystem::remove(work_dir() + "/lecteur.bmp");
    std::filesystem::remove(work_dir() + "/corsa.bmp");
    int width = 0, height = 0;
    const std::vector<Rgb> picture = read_bmp24(read_file(source_file("assets/lecteur.bmp")), &width, &height);
    ASSERT_EQ(width, 210);
    ASSERT_EQ(height, 210);
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    const Geometry where = geometry(window);
    std::string difference = "no screenshot";
    wait_until(
        [&] {
            const std::optional<Screenshot> shot = screenshot();
            difference = shot ? "" : "no screenshot";
            for (int y = 0; shot && difference.empty() && y < 210; ++y)
                for (int x = 0; difference.empty() && x < 210; ++x)
                    if (shot->at(where.x + x, where.y + y) != picture[size_t(y) * 210 + size_t(x)])
                        difference = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
            return difference.empty();
        },
        milliseconds(5000));
    EXPECT_EQ(difference, "");
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON(CARDINAL) 32, 32");
    quit_with_escape(window);
}

// An installed program finds its pictures in <prefix>/share/quen-player,
// located from its own path, so that a moved installation works too.
TEST_F(PlayerWindowTest, AnInstalledPlayerFindsItsPicturesWhereverItWasMoved) {
    const std::string data = install_player(root_ / "prefix");
    std::filesystem::rename(work_dir() + "/lecteur.bmp", data + "/lecteur.bmp");
    std::filesystem::rename(work_dir() + "/corsa.bmp", data + "/corsa.bmp");
    write_file(data + "/lecteur.bmp", test_pattern_bmp(120, 80));
    std::filesystem::rename(root_ / "prefix", root_ / "moved");
    player_path_ = root_ / "moved/bin/quen-player";
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    expect_picture(window, 120, 80);
    EXPECT_EQ(icon_property(server_->display(), window), "_NET_WM_ICON(CARDINAL) 32, 32");
    quit_with_escape(window);
}

TEST(PlayerCommandLineTest, HelpVersionAndUsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> in_output;  // on standard output for 0, else on standard error
    } cases[] = {
        {{"--help"}, 0, {"--play-here", "FILE", "L", "Space", "Escape", "pause"}},
        {{"-h"}, 0, {"usage: quen-player"}},
        {{"--version"}, 0, {std::string("quen-player ") + quen::version() + "\n"}},
        {{"--no-such-option"}, 1, {"--no-such-option", "usage: quen-player"}},
        {{"a.quen", "b.quen"}, 1, {"usage: quen-player"}},
        {{""}, 1, {"usage: quen-player"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        TempDir dir;
        Process::Options options;
        options.argv = {QUEN_PLAYER_PATH};
        options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
        options.environment = std::vector<std::string>{"PATH=/nonexistent"};  // no display: nothing may open
        options.stdout_path = dir / "out";
        options.stderr_path = dir / "err";
        Process player(options);
        EXPECT_EQ(player.wait_for(kEventTimeout), std::optional<int>(c.status));
        const std::string output = read_file(dir / (c.status == 0 ? "out" : "err"));
        for (const std::string& text : c.in_output) EXPECT_NE(output.find(text), std::string::npos) << output;
        EXPECT_EQ(read_file(dir / (c.status == 0 ? "err" : "out")), "");
    }
}

}  // namespace
}  // namespace quen::player
