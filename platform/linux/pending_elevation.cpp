// Linux: the pkexec of an elevation that the control gave up on is ended at its exit.
#include "platform/linux/pending_elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

// How long pkexec may take to go after SIGTERM (it may have a terminal to give back) before it
// is killed.
constexpr int TermGraceMs = 500;

std::atomic<int> g_pending{-1};  // a pidfd, or -1
std::atomic<bool> g_registered{false};

}  // namespace

void KeepPending(int pidfd) {
    if (pidfd < 0) return;
    const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    if (!g_registered.exchange(true)) std::atexit(EndPending);
    const int previous = g_pending.exchange(copy);
    if (previous >= 0) ::close(previous);
}

void Settle() {
    const int previous = g_pending.exchange(-1);
    if (previous >= 0) ::close(previous);
}

void EndPending() {
    const int pidfd = g_pending.exchange(-1);
    if (pidfd < 0) return;
    if (SendSignal(pidfd, SIGTERM)) {
        short revents = 0;
        if (!WaitUntil(pidfd, POLLIN, NowMs() + TermGraceMs, revents))
            SendSignal(pidfd, SIGKILL);
    }
    ::close(pidfd);
}

}  // namespace platform::linux_layer
