#include "desktop_open.h"

#if defined(_WIN32)

// A Windows build hands the file to the shell's "open" verb (ShellExecuteW),
// which returns without waiting for the player. Only the Linux side is built.

#else

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quen::player {
namespace {

constexpr const char* kOpener = "xdg-open";

std::string describe_failure(const char* program, int error_number) {
    return std::string(program) + ": " + std::strerror(error_number);
}

// The exit status, or 128 + the signal's number for a child killed by one.
int exit_status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

void wait_for_exit(pid_t pid, const OpenerEnded& on_end) {
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == pid && on_end) on_end(exit_status_of(status));
}

// Reaps the child off the event loop's thread. Should no thread be had, the
// child is reaped at once if it has already ended, else left until exit, and
// its end is not reported.
void reap_when_done(pid_t pid, const OpenerEnded& on_end) {
    try {
        std::thread(wait_for_exit, pid, on_end).detach();
    } catch (const std::system_error&) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
}

// Starts program with the one argument and returns without waiting for it.
bool start_detached(const char* program, const char* argument, std::string* reason,
                    const OpenerEnded& on_end) {
    posix_spawn_file_actions_t actions;
    int error_number = posix_spawn_file_actions_init(&actions);
    if (error_number != 0) {
        *reason = describe_failure(program, error_number);
        return false;
    }
    // The opener must not read the terminal the player was started from, and
    // its own chatter (it may try several programs, each with its say) must
    // not land among the player's messages: only its status is reported.
    error_number = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (error_number == 0)
            error_number = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    // Nor inherit the signals the player ignores or holds for itself.
    posix_spawnattr_t attributes;
    if (error_number == 0) error_number = posix_spawnattr_init(&attributes);
    pid_t pid = -1;
    if (error_number == 0) {
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        error_number = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error_number != 0) {
        *reason = describe_failure(program, error_number);
        return false;
    }
    reap_when_done(pid, on_end);
    return true;
}

}  // namespace

bool open_with_desktop(const char* path, std::string* reason, const OpenerEnded& on_end) {
    return start_detached(kOpener, path, reason, on_end);
}

}  // namespace quen::player

#endif
