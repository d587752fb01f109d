#include "process_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <quen/wave_file.h>

namespace quen::player {
namespace {

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT,    SIGQUIT, SIGTERM, SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// The temporary file's path, for the handlers. The flag is cleared while
// the path is rewritten, so that a handler never reads half of one.
char g_temporary_path[4096 + 64];
std::atomic<bool> g_temporary_armed{false};
std::atomic<bool> g_exit_guard_armed{false};

// A flag built on a lock could hang a handler that interrupted the lock's holder.
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_temporary_file() {
    if (g_temporary_armed.load()) unlink(g_temporary_path);
}

// A conversion on another thread may be between making its temporary file
// and announcing it, or between naming its finished file and renaming it:
// no such step starts now, and those under way are waited for.
void wait_for_temporary_names() {
    quen::close_temporary_naming();
    while (quen::temporary_naming_under_way()) {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

extern "C" void clean_up_and_die(int signal_number) {
    wait_for_temporary_names();
    remove_temporary_file();
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
}

extern "C" void end_at_once_if_guarded() {
    if (!g_exit_guard_armed.load()) return;
    remove_temporary_file();
    static const char message[] = "probleme avec l'affichage: the display went away or refused the window\n";
    if (write(STDOUT_FILENO, message, sizeof message - 1) < 0) {
    }
    // exit() is already under way; _exit() skips the handlers still waiting, SDL_Quit among them.
    _exit(1);
}

}  // namespace

void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, as the ones below are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0) close(opened);
    }
}

void install_signal_handlers() {
    for (const int signal_number : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void note_temporary_file(const char* path) {
    g_temporary_armed.store(false);
    // A path of 4160 characters or more would not fit with its ending zero, so it is left
    // unrecorded and the flag stays clear.
    if (path == nullptr || std::strlen(path) >= sizeof g_temporary_path) return;
    std::memcpy(g_temporary_path, path, std::strlen(path) + 1);
    g_temporary_armed.store(true);
}

void arm_exit_guard() {
    static const bool registered = std::atexit(end_at_once_if_guarded) == 0;
    g_exit_guard_armed.store(registered);
}

void disarm_exit_guard() { g_exit_guard_armed.store(false); }

}  // namespace quen::player
