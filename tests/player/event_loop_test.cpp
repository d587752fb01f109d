// Event dispatch and loop order, run on SDL's dummy video driver with events
// pushed into the queue before the loop starts, so that the loop's wait never
// blocks: every case ends with a terminating event.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "event_loop.h"
#include "player.h"

// SDL 2, under the SDL 1.2 layer, keeps a few small allocations of its
// video subsystem until the process ends; they are not the player's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }

namespace quen::player {
namespace {

SDL_Event key_down(SDLKey sym, SDLMod mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event key_up(SDLKey sym) {
    SDL_Event event = key_down(sym);
    event.type = event.key.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    return event;
}

SDL_Event button(Uint8 type, Uint8 number, Uint16 x, Uint16 y) {
    SDL_Event event{};
    event.type = type;
    event.button.type = type;
    event.button.button = number;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event press(Uint16 x, Uint16 y, Uint8 number = SDL_BUTTON_LEFT) {
    return button(SDL_MOUSEBUTTONDOWN, number, x, y);
}

SDL_Event motion(Uint16 x, Uint16 y) {
    SDL_Event event{};
    event.type = event.motion.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event quit_event() {
    SDL_Event event{};
    event.type = event.quit.type = SDL_QUIT;
    return event;
}

// Records what the loop asked for: 'P' for a playback, 'S' for a pause, 'F'
// for a frame. It
// can push events while a playback runs (input made during a conversion) or
// when a frame is drawn (input arriving while the window is idle).
class RecordingHandler : public LoopHandler {
public:
    std::map<int, std::vector<SDL_Event>> push_during_playback;  // by playback number, from 1
    std::map<int, std::vector<SDL_Event>> push_after_frame;      // by frame number, from 1
    std::string trace;

    void playback() override {
        trace += 'P';
        push_all(push_during_playback[++playbacks_]);
    }
    void toggle_pause() override { trace += 'S'; }
    void draw_frame() override {
        trace += 'F';
        push_all(push_after_frame[++frames_]);
    }

protected:
    static void push_all(std::vector<SDL_Event>& events) {
        for (SDL_Event& event : events) ASSERT_EQ(SDL_PushEvent(&event), 0);
    }

    int playbacks_ = 0;
    int frames_ = 0;
};

class EventLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A loop that waits where it should not would wait here for ever:
        // end the process instead, which fails the test.
        alarm(60);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(210, 210, 32, SDL_HWSURFACE | SDL_DOUBLEBUF), nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        // Whatever the driver queued on its own (activation, exposure) must
        // not mix with a case's events.
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
    }

    static std::string run(RecordingHandler& handler, std::vector<SDL_Event> events) {
        for (SDL_Event& event : events) EXPECT_EQ(SDL_PushEvent(&event), 0);
        run_event_loop(handler);
        return handler.trace;
    }
};

struct DispatchCase {
    const char* name;
    std::vector<SDL_Event> events;  // pushed in this order before the loop starts
    const char* trace;              // playbacks and frames, in order
};

// All of a case's events are pending when the loop starts, so they form one
// drain, then one frame.
TEST_F(EventLoopTest, DispatchesEachPendingEventThenDrawsOneFrame) {
    const std::vector<DispatchCase> cases = {
        {"L", {key_down(SDLK_l), quit_event()}, "PF"},
        {"l with Shift", {key_down(SDLK_l, KMOD_LSHIFT), quit_event()}, "PF"},
        {"l with Caps Lock", {key_down(SDLK_l, KMOD_CAPS), quit_event()}, "PF"},
        {"L released only", {key_up(SDLK_l), quit_event()}, "F"},
        {"other keys", {key_down(SDLK_k), key_down(SDLK_RETURN), key_down(SDLK_p), quit_event()}, "F"},
        {"Space pauses, with or without Shift",
         {key_down(SDLK_SPACE), key_down(SDLK_SPACE, KMOD_LSHIFT), key_up(SDLK_SPACE), quit_event()}, "SSF"},
        {"Escape then L in one batch", {key_down(SDLK_ESCAPE), key_down(SDLK_l)}, "PF"},
        {"close then L in one batch", {quit_event(), key_down(SDLK_l)}, "PF"},
        {"two queued L", {key_down(SDLK_l), key_down(SDLK_l), quit_event()}, "PPF"},
        {"press at (0, y)", {press(0, 100), quit_event()}, "F"},
        {"press at (x, 0)", {press(100, 0), quit_event()}, "F"},
        {"press at (0, 0)", {press(0, 0), quit_event()}, "F"},
        {"press at (1, 1)", {press(1, 1), quit_event()}, "PF"},
        {"press at (209, 209)", {press(209, 209), quit_event()}, "PF"},
        {"press at (210, 210)", {press(210, 210), quit_event()}, "PF"},
        {"press at (211, 100)", {press(211, 100), quit_event()}, "F"},
        {"press at (100, 211)", {press(100, 211), quit_event()}, "F"},
        {"press at (65535, 65535)", {press(65535, 65535), quit_event()}, "F"},
        {"every button",
         {press(5, 5, SDL_BUTTON_LEFT), press(5, 5, SDL_BUTTON_MIDDLE), press(5, 5, SDL_BUTTON_RIGHT),
          press(5, 5, SDL_BUTTON_WHEELUP), press(5, 5, SDL_BUTTON_WHEELDOWN), quit_event()},
         "PPPPPF"},
        {"releases and motion",
         {button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 5), motion(5, 5), motion(100, 100), quit_event()},
         "F"},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RecordingHandler handler;
        EXPECT_EQ(run(handler, c.events), c.trace);
    }
}

TEST_F(EventLoopTest, EscapeAndCloseEventEndTheLoopAlike) {
    for (const SDL_Event& ending : {key_down(SDLK_ESCAPE), quit_event()}) {
        SCOPED_TRACE(ending.type);
        SetUp();
        RecordingHandler handler;
        EXPECT_EQ(run(handler, {ending}), "F");
    }
}

// Input made while a conversion runs waits in the queue and is dispatched in
// its order once the conversion is over, within the same drain.
TEST_F(EventLoopTest, InputDuringPlaybackIsHandledAfterItInOrder) {
    RecordingHandler handler;
    handler.push_during_playback[1] = {key_down(SDLK_l)};
    handler.push_during_playback[2] = {key_down(SDLK_ESCAPE), press(1, 1)};
    EXPECT_EQ(run(handler, {key_down(SDLK_l)}), "PPPF");
}

// A request whose conversion runs on a helper keeps the loop busy: the
// events behind it wait (the window is redrawn meanwhile to show the
// conversion), then run in their order within the same drain, a request
// behind a quit request included.
class BusyHandler : public RecordingHandler {
public:
    int busy_passes = 0;  // service() calls each playback stays busy for
    std::map<int, std::vector<SDL_Event>> push_while_busy;  // by playback number, from 1

    void playback() override {
        EXPECT_EQ(left_, 0) << "a request started while the one before was busy";
        RecordingHandler::playback();
        left_ = busy_passes;
        ++started_;
    }
    bool busy() override { return left_ > 0; }
    bool has_news() override { return left_ > 0; }
    void service() override {
        if (left_ == 0) return;
        if (--left_ == busy_passes / 2) push_all(push_while_busy[started_]);
    }

private:
    int left_ = 0;
    int started_ = 0;
};

TEST_F(EventLoopTest, EventsBehindABusyRequestWaitAndRunInOrder) {
    BusyHandler handler;
    handler.busy_passes = 6;
    handler.push_while_busy[1] = {key_down(SDLK_l), key_down(SDLK_ESCAPE), press(1, 1)};
    const std::string trace = run(handler, {key_down(SDLK_l), key_down(SDLK_SPACE)});
    std::string requests;
    for (char step : trace)
        if (step != 'F') requests += step;
    // The Space behind the first request waits for it, then the two
    // requests queued meanwhile run; one frame ends the drain.
    EXPECT_EQ(requests, "PSPP");
    EXPECT_TRUE(trace.starts_with("PF")) << trace;
}

// The first frame comes before any event; afterwards each event that arrives
// in an idle window starts a drain of its own, ended by a frame, and a quit
// request ends the loop after its drain's frame.
TEST_F(EventLoopTest, EachLaterDrainEndsWithAFrame) {
    RecordingHandler handler;
    handler.push_after_frame[1] = {key_down(SDLK_l)};
    handler.push_after_frame[2] = {motion(3, 3)};
    handler.push_after_frame[3] = {press(2, 2), key_down(SDLK_ESCAPE), key_down(SDLK_l)};
    EXPECT_EQ(run(handler, {}), "FPFFPPF");
}

// A driver that shows nothing on any screen is refused, unless the user asked
// for a driver by name.
TEST(VideoDriverTest, InvisibleDriversAreRefusedUnlessAskedFor) {
    const struct {
        const char* driver;
        const char* user_choice;
        bool acceptable;
    } cases[] = {
        {"x11", nullptr, true},         {"wayland", nullptr, true},    {"kmsdrm", nullptr, true},
        {"offscreen", nullptr, false},  {"dummy", nullptr, false},     {"evdev", nullptr, false},
        {"offscreen", "", false},       {"offscreen", "offscreen", true}, {"dummy", "x11", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " / " + (c.user_choice ? c.user_choice : "unset"));
        EXPECT_EQ(video_driver_acceptable(c.driver, c.user_choice), c.acceptable);
    }
}

}  // namespace
}  // namespace quen::player
