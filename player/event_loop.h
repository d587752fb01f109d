// The player's event dispatch and loop, kept apart from the window so that
// they can run against any SDL video driver, the dummy one included.
#pragma once

#include <SDL.h>

namespace quen::player {

enum class EventAction { ignore, playback, pause, quit };

// What one event asks for: the L key (with or without modifiers) or a press of
// any mouse button inside the click area asks for playback; Space pauses or
// resumes; Escape and the window's close event ask to quit; everything else
// is ignored.
EventAction classify_event(const SDL_Event& event);

// The click area starts at 1, not 0, and its bound 210 lies one beyond the
// window's last pixel.
bool in_click_area(Uint16 x, Uint16 y);

// What the loop does on behalf of the window.
class LoopHandler {
public:
    virtual ~LoopHandler() = default;
    // Starts one playback request. While busy() holds afterwards, the loop
    // keeps collecting events but dispatches none of them.
    virtual void playback() = 0;
    virtual void toggle_pause() {}
    virtual void draw_frame() = 0;
    // Whether a request is still being worked on (its conversion runs).
    virtual bool busy() { return false; }
    // Whether helper threads have news for service(); the loop wakes for it.
    virtual bool has_news() { return false; }
    // Takes the helper threads' news; called on every pass of the loop.
    virtual void service() {}
};

// Draws a first frame at once, then sleeps until an event or news arrives,
// dispatches it and every event pending behind it, and draws one frame. A
// request holds back the events behind it until it is no longer busy; they
// are dispatched afterwards in their order, within the same drain. Events
// are collected all the while, so none is dropped however many arrive. A
// quit request does not cut the drain short: the loop ends after that
// drain's frame.
void run_event_loop(LoopHandler& handler);

}  // namespace quen::player
