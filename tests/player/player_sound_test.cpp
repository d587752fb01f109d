// Playback end to end: sound in the window through SDL's disk audio driver,
// the hand-off falling back to it, restart, pause and quit, no device, a
// file from another folder, the data folder, and the command line.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quen/version.h>
#include <quen/wave_file.h>
#include "close_request.h"
#include "player_window_fixture.h"
#include "test_support.h"

namespace quen::player::window_test {
namespace {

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
    // Generous: on a loaded machine the disk driver falls behind real time.
    auto captured_more_than = [&](size_t samples) {
        return wait_until([&] { return read_file(audio_capture_path()).size() / 4 > samples; }, 3 * kEventTimeout);
    };
    press_keys(window, {"l"});
    ASSERT_TRUE(captured_more_than(second));
    press_keys(window, {"l"});
    expect_played(window, work_dir() + "/tesmir1.wav");

    // Each playback opens the device anew, which makes a new capture file;
    // without the old one, the wait below sees this playback only. A long
    // tune from here on, so that a sound Escape failed to stop would
    // outlast any delay a busy machine adds.
    write_file(work_dir() + "/lorvane.quen", long_tune(20));
    std::filesystem::remove(audio_capture_path());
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
    EXPECT_LT(std::chrono::steady_clock::now() - escape_at, milliseconds(8000)) << "the sound was not stopped at once";
    EXPECT_LT(captured_samples().size(), wave_samples(wave_file()).size() / 2) << "the tune played on";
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
    expect_played(window, root_ / "song.wav", true);
    quit_with_escape(window);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1) << "written beside the file";
    EXPECT_FALSE(file_exists(work_dir() + "/tesmir1.wav"));
}

// Started where there is no lorvane.quen and given no file, as from the
// desktop's menu, the player names the demo tune of its data folder at
// once, in its output and in the window, and plays it from there, its wave
// file going to the cache folder; nothing is written in the working folder.
TEST_F(PlayerWindowTest, WithoutASoundHereTheDemoOfTheDataFolderPlays) {
    std::filesystem::remove(work_dir() + "/lorvane.quen");
    const std::string demo = source_file("assets/lorvane.quen");
    const std::string cached = root_ / "cache/quen-player/lorvane.wav";
    const Status status = convert_file(demo.c_str(), (root_ / "demo.wav").c_str());
    ASSERT_TRUE(status.ok()) << status.message();
    const std::string window = start_player_window();
    ASSERT_FALSE(window.empty());
    wait_for_output_lines(1);
    EXPECT_EQ(player_output(), "pas de lorvane.quen ici, la demo est jouee: " + demo + "\n");
    expect_status(window, false);  // the band names the demo
    press_keys(window, {"l"});
    wait_for_opener_calls(1);
    const std::vector<OpenerCall> calls = read_opener_calls(log_path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument, cached);
    EXPECT_EQ(read_file(cached), read_file(root_ / "demo.wav"));
    quit_with_escape(window);
    EXPECT_EQ(player_output(), "pas de lorvane.quen ici, la demo est jouee: " + demo + "\nExited cleanly\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_dir()), {}), 2) << "only the pictures";
}

// A file that is missing or cannot be read is reported at start, in the
// output and in the window, not only once L is pressed.
TEST_F(PlayerWindowTest, AFileThatCannotBeReadIsReportedAtStart) {
    const std::string missing = root_ / "missing.quen";
    const std::string window = start_player_window({missing});
    ASSERT_FALSE(window.empty());
    wait_for_output_lines(1);
    EXPECT_EQ(player_output(),
              "probleme avec le fichier: " + missing + ": cannot open input: No such file or directory\n");
    expect_status(window, false);
    quit_with_escape(window);
    EXPECT_EQ(opener_calls(), 0u);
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

// A usage error is its reason and where to find help, not the whole help.
TEST(PlayerCommandLineTest, HelpVersionAndUsageErrors) {
    const std::string kTryHelp = "Try 'quen-player --help' for more information.\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> in_output;  // on standard output for 0, else on standard error
    } cases[] = {
        {{"--help"}, 0, {"--play-here", "FILE", "L", "Space", "Escape", "pause"}},
        {{"-h"}, 0, {"usage: quen-player"}},
        {{"--version"}, 0, {std::string("quen-player ") + quen::version() + "\n"}},
        {{"--no-such-option"}, 1, {"quen-player: unknown option '--no-such-option'\n" + kTryHelp}},
        {{"a.quen", "b.quen"}, 1, {"quen-player: only one file can be played\n" + kTryHelp}},
        {{""}, 1, {"quen-player: the file name is empty\n" + kTryHelp}},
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
        if (c.status != 0) {
            EXPECT_EQ(output, c.in_output.front());
        }
        EXPECT_EQ(read_file(dir / (c.status == 0 ? "err" : "out")), "");
    }
}

}  // namespace
}  // namespace quen::player::window_test
