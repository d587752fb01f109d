// The process's one pool of rendering helper threads, shared by every
// decoder. A decoder posts a task when it has chunks to render; an idle
// helper runs it. The first post starts the first helper, which starts the
// next, and so on up to the pool's size (and a helper starts one more when
// it finds tasks waiting that no idle helper takes, should the size have
// grown), so that starting threads stays off the decoder's own thread. Idle
// helpers sleep on a condition variable (they never spin) and live until the
// process ends, so a batch of conversions starts its threads once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#ifdef __linux__
#include <sched.h>
#include <sys/types.h>
#endif

namespace quen {

class GlideRenderer;

class HelperTask {
public:
    // Runs on a helper thread with that thread's renderer.
    virtual void run(GlideRenderer& renderer) = 0;

protected:
    ~HelperTask() = default;
};

class HelperPool {
public:
    // The shared pool; never destroyed, so that the process's exit waits for
    // no thread.
    static HelperPool& shared();

    // Has task->run() called once on a helper. False when that cannot be
    // promised (the queue is full, or no helper exists and none can start);
    // then nothing is called. `helpers`: how many the caller may keep busy,
    // which the pool grows to if it is smaller.
    bool post(HelperTask* task, unsigned helpers);
    // Takes back the posts of the task that no helper has begun; returns how many.
    unsigned withdraw(HelperTask* task);

#ifdef __linux__
    // Keeps every helper off `processor` until allow(processor); false, and
    // nothing changes, when it is kept off already or the helpers would have
    // no processor left. `callers_mask`: the mask of the thread asking,
    // which the helpers' own masks come from if none was known.
    bool keep_off(int processor, const cpu_set_t& callers_mask);
#endif
    void allow(int processor);

private:
    HelperPool() = default;
    void helper_loop();
    void start_helper(std::unique_lock<std::mutex>& lock);
    static void* run_started(void* pool);
    // The processors a helper may use (Linux; empty when unknown).
    struct Processors {
#ifdef __linux__
        cpu_set_t set;
#endif
    };
    // Starts a detached thread that runs helper_loop() on `processors`
    // (empty: its starter's); false if none starts.
    bool start_thread(const Processors& processors);
#ifdef __linux__
    // With the lock held: the helpers' processors are these, none kept off.
    void know_allowed(const cpu_set_t& processors);
    // With the lock held: the processors left to helpers; false if unknown.
    bool helper_mask(cpu_set_t* mask) const;
    // With the lock held: gives every helper that mask.
    void set_helper_masks();
#endif

    static constexpr size_t kQueueSize = 256;
    static constexpr unsigned kMostHelpers = 64;

    std::mutex mutex_;
    std::condition_variable task_posted_;
    HelperTask* queue_[kQueueSize] = {};
    size_t head_ = 0;   // next task to run
    size_t queued_ = 0;
    unsigned helpers_ = 0;
    unsigned idle_ = 0;
    unsigned size_ = 0;  // most helpers asked for
    bool cannot_start_ = false;  // the system refused a thread
#ifdef __linux__
    bool know_allowed_ = false;
    cpu_set_t allowed_;   // the processors of the thread that started the first helper
    cpu_set_t kept_off_;  // those that streams' feeding threads stay on
    pid_t helper_ids_[kMostHelpers] = {};
    unsigned helpers_known_ = 0;
#endif
};

}  // namespace quen
