// Messages from the player's helper threads (conversion, opener, playback)
// to the event loop, which takes them between its event drains.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace quen::player {

struct Notice {
    enum class Kind {
        conversion_done,  // failed and reason tell how the conversion went
        opener_ended,     // exit_status holds the opener's
        playback_tick,    // playback moved on: redraw its progress
        playback_ended,   // every sample has been played
        playback_failed,  // reading the wave file failed; reason says why
    };
    Kind kind = Kind::playback_tick;
    uint64_t request = 0;  // the request the notice belongs to
    bool failed = false;
    int exit_status = 0;
    std::string reason;
};

// Thread-safe; shared between the loop and threads that may outlive a
// request (an opener's reaper may end after the window closed).
class Inbox {
public:
    void post(Notice notice) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(std::move(notice));
        pending_.store(true, std::memory_order_release);
    }
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    std::deque<Notice> take_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.store(false, std::memory_order_relaxed);
        return std::exchange(notices_, {});
    }

private:
    std::mutex mutex_;
    std::deque<Notice> notices_;
    std::atomic<bool> pending_{false};
};

}  // namespace quen::player
