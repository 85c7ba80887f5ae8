// Linux: SIGHUP, SIGINT, SIGTERM and SIGQUIT blocked while holders are shut down.
#include "platform/linux/posix/interrupt_hold.h"

#include <pthread.h>
#include <signal.h>

namespace platform::linux_layer {
namespace {

// Blocks four termination signals in the calling thread and later restores the mask saved in the
// hold, whose mutex guards mask and flag.
constexpr int Held[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

sigset_t HeldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : Held) sigaddset(&set, signal);
    return set;
}

}  // namespace

void HoldInterrupts(InterruptHold& hold) {
    const std::lock_guard<std::mutex> lock(hold.mutex);
    // A repeated hold would overwrite `before` with the already blocked mask.
    if (hold.holding) return;
    const sigset_t held = HeldSet();
    hold.holding = ::pthread_sigmask(SIG_BLOCK, &held, &hold.before) == 0;
}

void ReleaseInterrupts(InterruptHold& hold) {
    const std::lock_guard<std::mutex> lock(hold.mutex);
    if (!hold.holding) return;
    hold.holding = false;
    sigset_t pending;
    if (::sigpending(&pending) != 0) return;
    // A pending signal that `before` leaves unblocked would be delivered as soon as that mask
    // returned, so the block stays.
    for (int signal : Held)
        if (sigismember(&pending, signal) == 1 && sigismember(&hold.before, signal) == 0) return;
    ::pthread_sigmask(SIG_SETMASK, &hold.before, nullptr);
}

}  // namespace platform::linux_layer
