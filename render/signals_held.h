// Holding signals back: around the few steps of the file edge that must not
// be cut short (creating a named temporary file and announcing its name,
// committing one), and while a helper thread starts, which keeps the held
// mask for its life.
#pragma once

#include <csignal>
#include <pthread.h>

namespace quen {

// Holds every signal that can end the process from outside back for its
// lifetime, on the calling thread; they arrive afterwards. Signals raised by
// a fault stay open.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
            sigdelset(&held, fault);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace quen
