// Linux: the pkexec of an elevation that the control gave up on is ended at its exit.
#include "platform/linux/ui/pending_elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

// How long pkexec may take to go after SIGTERM (it may have a terminal to give back) before it
// is killed.
constexpr int TermGraceMs = 500;

}  // namespace

void KeepPending(int pidfd) {
    if (pidfd < 0) return;
    const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    if (!Ui().pendingEndsAtExit.exchange(true)) std::atexit(EndPending);
    const int previous = Ui().pendingPkexec.exchange(copy);
    if (previous >= 0) ::close(previous);
}

void Settle() {
    const int previous = Ui().pendingPkexec.exchange(-1);
    if (previous >= 0) ::close(previous);
}

void EndPending() {
    const int pidfd = Ui().pendingPkexec.exchange(-1);
    if (pidfd < 0) return;
    if (SendSignal(pidfd, SIGTERM)) {
        short revents = 0;
        if (!WaitUntil(pidfd, POLLIN, NowMs() + TermGraceMs, revents))
            SendSignal(pidfd, SIGKILL);
    }
    ::close(pidfd);
}

}  // namespace platform::linux_layer
