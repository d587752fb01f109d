#include "event_loop.h"

namespace quen::player {
namespace {

constexpr Uint16 kClickAreaFirst = 1;
constexpr Uint16 kClickAreaLast = 210;

// Dispatches one event; returns true when it asked to quit.
bool dispatch(const SDL_Event& event, LoopHandler& handler) {
    switch (classify_event(event)) {
    case EventAction::playback: handler.playback(); return false;
    case EventAction::quit: return true;
    case EventAction::ignore: return false;
    }
    return false;
}

// Dispatches every pending event without waiting; returns true when one of
// them asked to quit.
bool drain_pending(LoopHandler& handler) {
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) quit = dispatch(event, handler) || quit;
    return quit;
}

}  // namespace

bool in_click_area(Uint16 x, Uint16 y) {
    return x >= kClickAreaFirst && x <= kClickAreaLast && y >= kClickAreaFirst && y <= kClickAreaLast;
}

EventAction classify_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        return in_click_area(event.button.x, event.button.y) ? EventAction::playback : EventAction::ignore;
    case SDL_QUIT:
        return EventAction::quit;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) return EventAction::quit;
        if (event.key.keysym.sym == SDLK_l) return EventAction::playback;
        return EventAction::ignore;
    default:
        return EventAction::ignore;
    }
}

void run_event_loop(LoopHandler& handler) {
    // The first pass does not wait, so the picture shows before any event.
    bool quit = drain_pending(handler);
    handler.draw_frame();
    while (!quit) {
        // Sleeping here is what keeps an idle window from burning a core.
        SDL_Event event;
        if (SDL_WaitEvent(&event) != 0) quit = dispatch(event, handler);
        quit = drain_pending(handler) || quit;
        handler.draw_frame();
    }
}

}  // namespace quen::player
