#include "event_loop.h"

#include <deque>
#include <mutex>

namespace quen::player {
namespace {

constexpr Uint16 kClickAreaFirst = 1;
constexpr Uint16 kClickAreaLast = 210;
// How often an idle loop looks for events and news: SDL 1.2's own wait
// polls at this pace too.
constexpr Uint32 kWaitStepMs = 10;

// SDL 1.2 keeps at most 128 pending events and drops the rest. An event
// filter sees every event the video driver delivers before that queue does:
// it keeps them all here, in their order, and lets none through. Events
// pushed with SDL_PushEvent bypass the filter and stay in SDL's queue.
class EventCapture {
public:
    EventCapture() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        SDL_SetEventFilter(&EventCapture::keep);
    }
    ~EventCapture() { SDL_SetEventFilter(nullptr); }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    // Moves every event SDL has into pending; returns how many there were.
    size_t collect(std::deque<SDL_Event>& pending) {
        size_t count = 0;
        SDL_Event event;
        // Polling pumps the driver, which runs the filter.
        while (SDL_PollEvent(&event) != 0) {
            // The polled event was queued before the pump that just ran.
            pending.push_back(event);
            ++count;
            take_captured(pending, count);
        }
        take_captured(pending, count);
        return count;
    }

private:
    static int SDLCALL keep(const SDL_Event* event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(*event);
        return 0;
    }
    static void take_captured(std::deque<SDL_Event>& pending, size_t& count) {
        std::lock_guard<std::mutex> lock(mutex_);
        count += events_.size();
        pending.insert(pending.end(), events_.begin(), events_.end());
        events_.clear();
    }

    static inline std::mutex mutex_;
    static inline std::deque<SDL_Event> events_;
};

// Returns true when the event asked to quit.
bool dispatch(const SDL_Event& event, LoopHandler& handler) {
    switch (classify_event(event)) {
    case EventAction::playback: handler.playback(); return false;
    case EventAction::pause: handler.toggle_pause(); return false;
    case EventAction::quit: return true;
    case EventAction::ignore: return false;
    }
    return false;
}

// Sleeps until at least one new event is pending or the handler has news.
void wait_for_input(EventCapture& capture, std::deque<SDL_Event>& pending, LoopHandler& handler) {
    while (capture.collect(pending) == 0 && !handler.has_news()) SDL_Delay(kWaitStepMs);
}

// Dispatches pending events in order until none is left and no request is
// busy; returns true when one of them asked to quit.
bool drain(EventCapture& capture, std::deque<SDL_Event>& pending, LoopHandler& handler) {
    bool quit = false;
    for (;;) {
        capture.collect(pending);
        handler.service();
        if (handler.busy()) {
            // Show how the request is getting on, and keep collecting.
            handler.draw_frame();
            wait_for_input(capture, pending, handler);
            continue;
        }
        if (pending.empty()) return quit;
        const SDL_Event event = pending.front();
        pending.pop_front();
        quit = dispatch(event, handler) || quit;
    }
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
        if (event.key.keysym.sym == SDLK_SPACE) return EventAction::pause;
        return EventAction::ignore;
    default:
        return EventAction::ignore;
    }
}

void run_event_loop(LoopHandler& handler) {
    EventCapture capture;
    std::deque<SDL_Event> pending;
    // The first pass does not wait, so the picture shows before any event.
    bool quit = drain(capture, pending, handler);
    handler.draw_frame();
    while (!quit) {
        // Sleeping here is what keeps an idle window from burning a core.
        wait_for_input(capture, pending, handler);
        quit = drain(capture, pending, handler);
        handler.draw_frame();
    }
}

}  // namespace quen::player
