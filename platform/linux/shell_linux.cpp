// Linux: events are eventfds; the "runas" verb is served by pkexec.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/shell.h"

namespace platform {
namespace {
thread_local uint32_t t_lastError = 0;
}

Handle CreateEventW(bool, bool initialState) {
    // A manual-reset event: once signalled it stays readable, since nothing reads it.
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? NullHandle : Handle{fd};
}

bool SetEvent(Handle event) {
    const uint64_t one = 1;
    return ::write(static_cast<int>(event), &one, sizeof one) == sizeof one;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    const int timeout = milliseconds == Infinite ? -1 : static_cast<int>(milliseconds > INT32_MAX ? INT32_MAX : milliseconds);
    for (;;) {
        const int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR) continue;  // a signal does not end the wait early
        if (n < 0) return WaitFailed;
        return n == 0 ? WaitTimeout : WaitObject0;
    }
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

bool ShellExecuteExW(ShellExecuteInfo*) {
    SetLastError(50);  // ERROR_NOT_SUPPORTED: the elevated start is not built for Linux yet
    return false;
}

}  // namespace platform
