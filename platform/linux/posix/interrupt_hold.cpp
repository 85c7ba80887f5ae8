// Linux: SIGHUP, SIGINT, SIGTERM and SIGQUIT blocked while holders are shut down.
#include "platform/linux/posix/interrupt_hold.h"

#include <pthread.h>
#include <signal.h>

namespace platform::linux_layer {
namespace {

constexpr int Held[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

bool g_holding = false;
sigset_t g_before;

sigset_t HeldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : Held) sigaddset(&set, signal);
    return set;
}

}  // namespace

void HoldBack() {
    if (g_holding) return;
    const sigset_t held = HeldSet();
    g_holding = ::pthread_sigmask(SIG_BLOCK, &held, &g_before) == 0;
}

void Release() {
    if (!g_holding) return;
    g_holding = false;
    sigset_t pending;
    if (::sigpending(&pending) != 0) return;
    for (int signal : Held)
        if (sigismember(&pending, signal) == 1 && sigismember(&g_before, signal) == 0) return;
    ::pthread_sigmask(SIG_SETMASK, &g_before, nullptr);
}

}  // namespace platform::linux_layer
