// The plumbing that the Linux platform's files share: an owner of descriptors, reads and writes
// that a signal does not cut short, the monotonic clock, and whether a process lives.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/common/unique_resource.h"

namespace platform::linux_layer {

// What a descriptor's owner needs to know: a negative one is none, and close(2) gives one back.
struct FdTraits {
    using Value = int;
    static constexpr int Invalid() { return -1; }
    static constexpr bool IsValid(int fd) { return fd >= 0; }
    static void Free(int fd);
};

// Move-only owner of one file descriptor: closes it when it goes out of scope. -1 is none.
using UniqueFd = UniqueResource<FdTraits>;

// Calls `call` again for as long as it fails with EINTR, and answers its last result: a signal
// handled meanwhile neither fails the call nor ends it early.
template <typename Call>
auto RetryAfterSignal(const Call& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// How long one WriteAll waits in all for a non-blocking descriptor that is full (a pipe whose
// reader is behind) to take the rest: a line that a host reads late still arrives whole, and
// one that never reads does not hold the control for ever.
constexpr int FullDescriptorLimitMs = 5000;

// Writes `size` bytes and answers how many went out: fewer when a write fails or takes nothing,
// or when a non-blocking descriptor stays full for FullDescriptorLimitMs. Allocates nothing and
// makes only async-signal-safe calls, so a forked child may use it.
size_t WriteAll(int fd, const void* data, size_t size);
inline size_t WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Reads `fd` from where it stands to its end, or to `limit` bytes, into `buffer` from its
// start; `used` gets the count. The buffer only grows, so one that is reused for many files is
// allocated once. False when a read fails.
bool ReadAll(int fd, std::string& buffer, size_t& used, size_t limit = SIZE_MAX);

// The content of the file `name` under `directory` (AT_FDCWD: a path of its own), or its first
// `limit` bytes; false (and `out` empty) when it cannot be opened or read.
bool ReadWholeFile(int directory, const char* name, std::string& out, size_t limit = SIZE_MAX);

// Milliseconds of the monotonic clock, which no change of the system's time moves.
int64_t NowMs();

// Waits for `events` on `fd` until `deadlineMs` of that clock (INT64_MAX: for ever), through
// signals, and looks at least once, also when the deadline has passed. False with errno ETIMEDOUT
// at the deadline, or with poll's errno when it fails; else true with what happened in `revents`.
bool WaitUntil(int fd, short events, int64_t deadlineMs, short& revents);

// openat(2) of the directory `name` under `at`, close-on-exec; -1 with errno set.
int OpenDirectory(int at, const char* name);

// pidfd_open(2) for `pid`; none where the kernel has no pidfds or refuses.
UniqueFd OpenPidfd(uint32_t pid);

// pidfd_send_signal(2) through a pidfd or a /proc/PID directory; false with errno set.
bool SendSignal(int process, int signal);

// The process of a pidfd has not been reaped (a zombie still counts). One that this process
// may not signal counts too.
bool PidfdAlive(int pidfd);

// The process of a /proc/PID directory has not been reaped: its entries vanish once it has.
bool ProcessDirectoryAlive(int directory);

// A pidfd for the process that the /proc/PID directory `directory` was opened for, whose pid in
// this process's namespace is `pid`; none when it cannot be had. It is kept only when the
// directory's process was still there after pidfd_open, which then cannot have opened another
// process that was given the same pid. None with errno set (ESRCH: the directory's process has
// been reaped).
UniqueFd PidfdOfDirectory(int directory, uint32_t pid);

}  // namespace platform::linux_layer
