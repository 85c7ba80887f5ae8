// Linux: descriptors, whole reads and writes, the monotonic clock and pidfds.
#include "platform/linux/posix/support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::linux_layer {

// Wraps the system calls so that callers need not handle signals, partial transfers or reused pids
// themselves. Reads and writes loop through RetryAfterSignal until the work is done or a call
// fails, and waits are measured against an absolute deadline on NowMs's clock, so repeated waits
// share one time budget. Process checks go through an open pidfd or /proc directory, which stays
// tied to its process, where a bare pid may pass to another.
void FdTraits::Free(int fd) { ::close(fd); }

size_t WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    int64_t deadline = -1;  // set at the first time the descriptor is full
    while (done < size) {
        const ssize_t n = RetryAfterSignal([&] { return ::write(fd, p + done, size - done); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Set once for the whole call: if the first wait took 3000 ms, all later ones share
            // the remaining 2000, however many bytes went out between them.
            if (deadline < 0) deadline = NowMs() + FullDescriptorLimitMs;
            short revents = 0;
            if (!WaitUntil(fd, POLLOUT, deadline, revents) || (revents & (POLLERR | POLLNVAL)) != 0) break;
            continue;
        }
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool ReadAll(int fd, std::string& buffer, size_t& used, size_t limit) {
    constexpr size_t FirstSize = 4096;
    used = 0;
    if (buffer.size() < FirstSize) buffer.resize(FirstSize);
    while (used < limit) {
        if (used == buffer.size()) buffer.resize(buffer.size() * 2);
        // With a limit of 6000, the first round reads up to 4096 bytes; the buffer then doubles to
        // 8192, but room is only 6000 - 4096 = 1904.
        const size_t room = std::min(buffer.size(), limit) - used;
        const ssize_t n = RetryAfterSignal([&] { return ::read(fd, &buffer[used], room); });
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    return true;
}

bool ReadWholeFile(int directory, const char* name, std::string& out, size_t limit) {
    out.clear();
    const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
    size_t used = 0;
    if (!fd.valid() || !ReadAll(fd.get(), out, used, limit)) {
        out.clear();
        return false;
    }
    // ReadAll leaves the buffer larger than what it read, so the unused tail is cut off here.
    out.resize(used);
    return true;
}

int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WaitUntil(int fd, short events, int64_t deadlineMs, short& revents) {
    for (;;) {
        // Clamped at 0 because poll takes a negative timeout as no timeout at all; a deadline
        // already past still gets one look.
        const int64_t left = std::max<int64_t>(deadlineMs - NowMs(), 0);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
        // Asked again for the time left: a signal neither ends nor lengthens the wait.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // poll's timeout is an int, so a longer wait is made in slices of INT32_MAX ms (about
            // 24 days), and the end of a slice is not yet the deadline.
            if (left > INT32_MAX) continue;
            errno = ETIMEDOUT;
            return false;
        }
        revents = p.revents;
        return true;
    }
}

int OpenDirectory(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

UniqueFd OpenPidfd(uint32_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

bool SendSignal(int process, int signal) {
    return ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
}

// Signal 0 delivers nothing and only runs the checks; EPERM means that the process was found but
// may not be signalled.
bool PidfdAlive(int pidfd) { return SendSignal(pidfd, 0) || errno == EPERM; }

bool ProcessDirectoryAlive(int directory) { return ::faccessat(directory, "stat", F_OK, 0) == 0; }

UniqueFd PidfdOfDirectory(int directory, uint32_t pid) {
    UniqueFd pidfd = OpenPidfd(pid);
    // The order matters: the directory is checked after the pidfd is open, since a check made
    // before would not rule out a pid reused in between.
    if (pidfd.valid() && !ProcessDirectoryAlive(directory)) {
        pidfd.reset();
        errno = ESRCH;  // the directory's process has been reaped: the pidfd could be another's
    }
    return pidfd;
}

}  // namespace platform::linux_layer
