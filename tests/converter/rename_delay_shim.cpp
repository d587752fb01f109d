// Preloaded into quen2wav by a test: the first rename of the process sends
// the process SIGTERM and then waits a while before it renames, as a thread
// descheduled between giving its file a temporary name and renaming it onto
// the target would. The signal goes to the process, so the thread that does
// not hold it takes it, while the renaming thread is held up.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> g_signalled{false};

void signal_and_wait_once() {
    if (g_signalled.exchange(true)) return;
    kill(getpid(), SIGTERM);
    const timespec pause{0, 800'000'000};
    nanosleep(&pause, nullptr);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    signal_and_wait_once();
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = real<Rename>("renameat");
    return next(old_folder, old_name, new_folder, new_name);
}

extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned flags) {
    signal_and_wait_once();
    using Rename = int (*)(int, const char*, int, const char*, unsigned);
    static const Rename next = real<Rename>("renameat2");
    return next(old_folder, old_name, new_folder, new_name, flags);
}
