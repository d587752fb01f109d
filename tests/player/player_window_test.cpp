// The player's window end to end: the picture, the keys and clicks, the
// hand-off to the desktop, the start-up failures and the clean end.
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
    // The openers' own chatter goes nowhere near the player's output.
    EXPECT_EQ(player_output(), "Exited cleanly\n");
    EXPECT_EQ(read_file(root_ / "player.err"), "");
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

}  // namespace
}  // namespace quen::player::window_test
