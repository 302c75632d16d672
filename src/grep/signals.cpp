#include "grep/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

volatile sig_atomic_t gCaughtSignal = 0;
int gWakePipe[2] = {-1, -1};

namespace {

void OnSignal(int signal) {
    const int saved = errno;
    if (signal != SIGCHLD && gCaughtSignal == 0) gCaughtSignal = signal;
    const char byte = 0;
    (void)!write(gWakePipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallSignalHandlers() {
    if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHandledSignals) {
        // A blocked write to standard output must return at Ctrl-C; a child's end must not stop it.
        action.sa_flags = signal == SIGCHLD ? SA_RESTART | SA_NOCLDSTOP : 0;
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

// Ends the process as the signal would have, after the clean-up.
[[noreturn]] void ReRaise(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
