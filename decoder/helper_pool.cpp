// The process's one pool of rendering helper threads (see helper_pool.h).
#include "helper_pool.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "glide_blocks.h"
#include "signals_held.h"

namespace quen {

HelperPool& HelperPool::shared() {
    static HelperPool* const pool = new HelperPool;
    return *pool;
}

bool HelperPool::post(HelperTask* task, unsigned helpers) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_ = std::clamp(helpers, size_, kMostHelpers);
    if (queued_ == kQueueSize) return false;
    // The caller starts the first helper only; helpers start the others
    // (helper_loop), so that starting threads stays off the caller's path.
    if (helpers_ == 0 && !cannot_start_) start_helper(lock);
    if (helpers_ == 0) return false;
    queue_[(head_ + queued_++) % kQueueSize] = task;
    lock.unlock();
    task_posted_.notify_one();
    return true;
}

unsigned HelperPool::withdraw(HelperTask* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned removed = 0;
    size_t kept = 0;
    for (size_t i = 0; i < queued_; ++i) {
        HelperTask* queued = queue_[(head_ + i) % kQueueSize];
        if (queued == task)
            ++removed;
        else
            queue_[(head_ + kept++) % kQueueSize] = queued;
    }
    queued_ = kept;
    return removed;
}

// Called with the lock held, which it releases while the thread starts.
void HelperPool::start_helper(std::unique_lock<std::mutex>& lock) {
    ++helpers_;  // counted at once, so that no other thread starts it too
    lock.unlock();
    bool started = true;
    // The helper starts with the signals held and keeps them so for good: a
    // signal then always reaches a thread of the program's own, and none
    // slips past a thread that holds signals for a moment.
    const SignalsHeld held;
    try {
        std::thread([this] { helper_loop(); }).detach();
    } catch (...) {
        // No thread (std::system_error) or no memory for one (std::bad_alloc):
        // the stream renders on the threads it has.
        started = false;
    }
    lock.lock();
    if (started) return;
    --helpers_;
    cannot_start_ = true;
}

void HelperPool::helper_loop() {
    std::optional<GlideRenderer> renderer;  // made here, so that the tasks allocate nothing
    try {
        renderer.emplace();
    } catch (const std::bad_alloc&) {
        // Without memory for a renderer this helper ends at once; a decoder
        // renders the chunks no helper takes on its own thread.
        const std::lock_guard<std::mutex> lock(mutex_);
        --helpers_;
        cannot_start_ = true;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Each new helper starts the next, until the pool has its size.
    if (helpers_ < size_ && !cannot_start_) start_helper(lock);
    for (;;) {
        ++idle_;
        task_posted_.wait(lock, [this] { return queued_ != 0; });
        --idle_;
        HelperTask* task = queue_[head_];
        head_ = (head_ + 1) % kQueueSize;
        --queued_;
        // More tasks waiting than helpers idle: one more helper.
        if (queued_ > idle_ && helpers_ < size_ && !cannot_start_) start_helper(lock);
        lock.unlock();
        task->run(*renderer);
        lock.lock();
    }
}

}  // namespace quen
