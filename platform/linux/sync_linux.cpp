// Linux: events are eventfds; a wait is a poll, which a pidfd also answers when its process ends.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/linux/posix/descriptors.h"
#include "platform/linux/posix/support.h"
#include "platform/sync.h"

namespace platform {

Handle CreateEventW(bool, bool initialState) {
    // A manual-reset event: once signalled it stays readable, since nothing reads it.
    const int fd = linux_layer::AboveStandardStreams(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
    return fd < 0 ? NullHandle : Handle{fd};
}

bool SetEvent(Handle event) {
    if (event < 0 || event > INT_MAX) return false;
    const uint64_t one = 1;
    return ::write(static_cast<int>(event), &one, sizeof one) == sizeof one;
}

// Waits for an event (or a pidfd, which turns readable when its process ends).
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    if (handle < 0 || handle > INT_MAX) return WaitFailed;
    const int64_t deadline = milliseconds == Infinite ? INT64_MAX : linux_layer::NowMs() + milliseconds;
    short revents = 0;
    if (!linux_layer::WaitUntil(static_cast<int>(handle), POLLIN, deadline, revents))
        return errno == ETIMEDOUT ? WaitTimeout : WaitFailed;
    if (revents & (POLLNVAL | POLLERR)) return WaitFailed;  // not an open descriptor
    return WaitObject0;
}

}  // namespace platform
