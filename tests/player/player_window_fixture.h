// The fixture of the player's end-to-end tests: a private X server per
// test, the player in a temporary folder with a stub opener as the only
// program on its PATH and its sound going to a file, driven with xdotool
// and looked at with import.
#pragma once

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

#include <quen/version.h>
#include <quen/wave_file.h>
#include "close_request.h"
#include "test_support.h"

namespace quen::player::window_test {

using namespace test;
using std::chrono::milliseconds;

inline constexpr milliseconds kToolTimeout(10000);
inline constexpr milliseconds kEventTimeout(10000);
inline constexpr const char* kCaption = "Simple lecteur au format Quen !";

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
inline std::optional<Screenshot> parse_ppm(const std::string& bytes) {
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

inline std::string describe(Rgb pixel) {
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

    // While a request is handled, or a sound other than lorvane.quen of the
    // working directory waits, a band at the bottom shows its state over the
    // picture: above the band the picture is unchanged; in it every pixel is
    // the band's own opaque colour, or text (white), or the progress bar
    // (amber for what was played, grey for the rest). Empty when the window
    // shows that, with some text, else what differs. Without progress, no
    // bar may show.
    static std::string compare_status(const Screenshot& shot, const Geometry& where, bool with_progress) {
        constexpr int kBandTop = 154;
        constexpr Rgb kBand{16, 18, 24}, kWhite{255, 255, 255}, kAmber{255, 196, 64}, kGrey{96, 96, 96};
        int white = 0, bar = 0;
        for (int y = 0; y < where.height; ++y) {
            for (int x = 0; x < where.width; ++x) {
                const Rgb picture = test_pattern(x, y);
                const Rgb seen = shot.at(where.x + x, where.y + y);
                const bool fits = y < kBandTop ? seen == picture
                                               : seen == kBand || seen == kWhite || seen == kAmber || seen == kGrey;
                if (!fits)
                    return "window pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + describe(seen);
                white += y >= kBandTop && seen == kWhite;
                bar += y >= kBandTop && (seen == kAmber || seen == kGrey);
            }
        }
        if (white < 50) return "no text in the band";
        if (with_progress && bar == 0) return "no progress in the bar";
        if (!with_progress && bar != 0) return "a progress bar in the band";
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
            2 * kEventTimeout);  // a loaded machine may deliver the key press late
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

    // The window went back to its picture (or, for a sound the picture does
    // not name, to the band that names it), which it does once playback
    // ended, and the device received the samples of the wave file at
    // wave_path and nothing else.
    void expect_played(const std::string& window, const std::string& wave_path, bool named_in_band = false) {
        if (named_in_band) {
            const Geometry where = geometry(window);
            std::string difference = "no screenshot";
            wait_until(
                [&] {
                    const std::optional<Screenshot> shot = screenshot();
                    difference = shot ? compare_status(*shot, where, false) : "no screenshot";
                    return difference.empty();
                },
                milliseconds(15000));
            EXPECT_EQ(difference, "");
        } else {
            expect_picture(window, 210, 210, milliseconds(15000));
        }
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
inline std::string icon_property(const std::string& display, const std::string& window) {
    const auto text = run_tool(
        {"xprop", "-display", display, "-id", window, "-f", "_NET_WM_ICON", "32c", " $0, $1\n", "_NET_WM_ICON"},
        kToolTimeout);
    return text ? text->substr(0, text->find('\n')) : "";
}

// About seconds of sound: one-second glides between levels.
inline std::string long_tune(int seconds) {
    std::vector<Segment> segments;
    for (int i = 0; i < seconds; ++i) segments.push_back({uint16_t(i % 2 == 0 ? 42000 : 24000), 44100});
    return quen_stream(segments);
}

inline std::string source_file(const std::string& relative) {
    const char* source = std::getenv("QUEN_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "QUEN_SOURCE_DIR is not set";
    return std::string(source != nullptr ? source : ".") + "/" + relative;
}

// Reads an uncompressed 24-bit BMP, rows bottom first.
inline std::vector<Rgb> read_bmp24(const std::string& bytes, int* width, int* height) {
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

}  // namespace quen::player::window_test
