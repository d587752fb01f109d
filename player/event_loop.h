// The player's event dispatch and loop, kept apart from the window so that
// they can run against any SDL video driver, the dummy one included.
#pragma once

#include <SDL.h>

namespace quen::player {

enum class EventAction { ignore, playback, quit };

// What one event asks for: the L key (with or without modifiers) or a press of
// any mouse button inside the click area asks for playback; Escape and the
// window's close event ask to quit; everything else is ignored.
EventAction classify_event(const SDL_Event& event);

// The click area starts at 1, not 0, and its bound 210 lies one beyond the
// window's last pixel.
bool in_click_area(Uint16 x, Uint16 y);

// What the loop does on behalf of the window.
class LoopHandler {
public:
    virtual ~LoopHandler() = default;
    // Runs one playback request to its end; events arriving meanwhile wait in
    // the queue and are dispatched afterwards in their order.
    virtual void playback() = 0;
    virtual void draw_frame() = 0;
};

// Draws a first frame at once, then sleeps until an event arrives, dispatches
// it and every event pending behind it, and draws one frame. A quit request
// does not cut the drain short: the loop ends after that drain's frame.
void run_event_loop(LoopHandler& handler);

}  // namespace quen::player
