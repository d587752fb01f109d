// Ending by a signal without leaving temporary files: the slots of the
// conversions in flight, and the handler that empties them.
#include "signal_cleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include <quen/wave_file.h>

namespace quen {
namespace {

enum SlotState : int {
    kFree,        // no conversion
    kConverting,  // converting; outside the file edge's naming steps no temporary name exists
    kInPlace,     // converting in place: no temporary file
    kNamed,       // the temporary file at path exists
    kRemoving,    // the named file has been taken for removal; the slot is not reused
};

struct Slot {
    std::atomic<int> state{kFree};
    char path[4224] = {};  // initialised: the slots are constant data, with no start-up code
};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

constinit Slot g_slots[kMostConversionSlots];
std::atomic<bool> g_signal_arrived{false};
sigset_t g_handled;  // the signals given the clean-up handler
thread_local Slot* t_slot = nullptr;

// The signals whose default action ends the program, and which a program can
// catch; the real-time ones are added at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGALRM, SIGUSR1,   SIGUSR2, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGIO,     SIGPWR};

// Removes the slot's named temporary file, unless someone already took it.
void remove_named(Slot& slot) {
    int expected = kNamed;
    if (slot.state.compare_exchange_strong(expected, kRemoving)) unlink(slot.path);
}

// Only async-signal-safe calls: atomics, unlink, nanosleep. A conversion
// may be inside one of the file edge's naming steps (making a temporary
// file and announcing it, or linking and renaming one): no step starts once
// naming is closed, and the handler waits for those under way, however long
// a slow disk keeps them, so that no name is made that it does not see. A
// step holds signals on its own thread, so that the handler never runs
// inside one and waits for itself.
extern "C" void remove_temporaries_and_die(int signal_number) {
    g_signal_arrived.store(true);
    close_temporary_naming();
    while (temporary_naming_under_way()) {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    for (Slot& slot : g_slots) remove_named(slot);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered, and fatal, once the handler returns
}

bool ignored_at_start(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

}  // namespace

void install_signal_cleanup() {
    std::signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&g_handled);
    for (const int signal_number : kEndingSignals)
        if (!ignored_at_start(signal_number)) sigaddset(&g_handled, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        if (!ignored_at_start(signal_number)) sigaddset(&g_handled, signal_number);
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    action.sa_mask = g_handled;  // one clean-up at a time on a thread
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&g_handled, signal_number) == 1) sigaction(signal_number, &action, nullptr);
}

void block_cleanup_signals_in_this_thread() {
    sigset_t blocked = g_handled;
    sigdelset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

bool signal_arrived() { return g_signal_arrived.load(); }

bool ConversionSlot::begin(int index) { return claim(index, kConverting); }

bool ConversionSlot::begin_in_place(int index) { return claim(index, kInPlace); }

bool ConversionSlot::claim(int index, int state) {
    Slot& slot = g_slots[index];
    // Announce first, then look for a signal; the handler does the opposite,
    // so one of the two always sees the other.
    slot.state.store(state);
    if (g_signal_arrived.load()) {
        slot.state.store(kFree);
        return false;
    }
    index_ = index;
    t_slot = &slot;
    return true;
}

ConversionSlot::~ConversionSlot() {
    if (index_ < 0) return;
    t_slot = nullptr;
    std::atomic<int>& state = g_slots[index_].state;
    int current = state.load();
    while (current != kRemoving && !state.compare_exchange_weak(current, kFree)) {
    }
}

void announce_temporary_file(const char* path) {
    Slot* slot = t_slot;
    if (slot == nullptr) return;
    // A handler on this thread must not find the slot half written.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &g_handled, &previous);
    if (path == nullptr) {
        int expected = kNamed;
        slot->state.compare_exchange_strong(expected, kConverting);
    } else if (slot->state.load() == kConverting && std::strlen(path) < sizeof slot->path) {
        std::memcpy(slot->path, path, std::strlen(path) + 1);
        slot->state.store(kNamed);
        // A handler that ran meanwhile may have looked before the name was in.
        if (g_signal_arrived.load()) remove_named(*slot);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quen
