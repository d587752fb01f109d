// The process's one pool of rendering helper threads (see helper_pool.h).
#include "helper_pool.h"

#include <algorithm>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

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
    Processors processors;
#ifdef __linux__
    cpu_set_t starters;
    if (!know_allowed_ && sched_getaffinity(0, sizeof starters, &starters) == 0) know_allowed(starters);
    if (!helper_mask(&processors.set)) CPU_ZERO(&processors.set);
#endif
    lock.unlock();
    // The helper starts with the signals held and keeps them so for good: a
    // signal then always reaches a thread of the program's own, and none
    // slips past a thread that holds signals for a moment.
    const SignalsHeld held;
    const bool started = start_thread(processors);
    lock.lock();
    if (started) return;
    --helpers_;
    cannot_start_ = true;
}

// A new thread is queued first on the processor of the thread that starts
// it, where it may wait for milliseconds before the scheduler moves it:
// measured, a helper's first chunk began 0.3 to 4 ms after its start, and
// 0.2 to 0.3 ms once it was started on the starter's other processors. So
// it starts on the other processors of its mask, and takes the whole mask
// as soon as it runs (helper_loop).
bool HelperPool::start_thread(const Processors& processors) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
#ifdef __linux__
    cpu_set_t elsewhere = processors.set;
    const int here = sched_getcpu();
    if (here >= 0 && CPU_ISSET(here, &elsewhere) && CPU_COUNT(&elsewhere) > 1) CPU_CLR(here, &elsewhere);
    if (CPU_COUNT(&elsewhere) != 0) pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
#else
    (void)processors;
#endif
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &HelperPool::run_started, this) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

#ifdef __linux__
void HelperPool::know_allowed(const cpu_set_t& processors) {
    allowed_ = processors;
    CPU_ZERO(&kept_off_);
    know_allowed_ = true;
}

bool HelperPool::helper_mask(cpu_set_t* mask) const {
    if (!know_allowed_) return false;
    // allowed_ without kept_off_
    CPU_XOR(mask, &allowed_, &kept_off_);
    CPU_AND(mask, mask, &allowed_);
    return true;
}

void HelperPool::set_helper_masks() {
    cpu_set_t mask;
    if (!helper_mask(&mask)) return;
    for (unsigned i = 0; i < helpers_known_; ++i) (void)sched_setaffinity(helper_ids_[i], sizeof mask, &mask);
}

bool HelperPool::keep_off(int processor, const cpu_set_t& callers_mask) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!know_allowed_) know_allowed(callers_mask);
    if (processor < 0 || processor >= CPU_SETSIZE || CPU_ISSET(processor, &kept_off_)) return false;
    cpu_set_t left;
    CPU_SET(processor, &kept_off_);
    helper_mask(&left);
    if (CPU_COUNT(&left) == 0) {
        CPU_CLR(processor, &kept_off_);
        return false;
    }
    set_helper_masks();
    return true;
}

void HelperPool::allow(int processor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (processor < 0 || processor >= CPU_SETSIZE || !know_allowed_) return;
    CPU_CLR(processor, &kept_off_);
    set_helper_masks();
}
#else
void HelperPool::allow(int) {}
#endif

void* HelperPool::run_started(void* pool) {
    static_cast<HelperPool*>(pool)->helper_loop();
    return nullptr;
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
#ifdef __linux__
    // Known from now on, so that keep_off() moves it too. It takes the whole
    // of the helpers' mask, which may also have changed since it started.
    if (helpers_known_ < kMostHelpers) helper_ids_[helpers_known_++] = gettid();
    cpu_set_t mask;
    if (helper_mask(&mask)) (void)sched_setaffinity(0, sizeof mask, &mask);
#endif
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
