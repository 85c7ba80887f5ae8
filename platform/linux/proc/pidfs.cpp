// Linux: the identity of a process behind a pidfd, its pidfs inode number.
#include "platform/linux/proc/pidfs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {
namespace {

constexpr long PidfsMagic = 0x50494446;  // "PIDF": pidfds of their own file system (Linux 6.9)
constexpr unsigned PidfdThread = O_EXCL;  // PIDFD_THREAD (Linux 6.9): a pidfd of one thread

// The identity of a pidfd opened now for the thread `tid` of this process; 0 where none can be had.
uint64_t ThreadIdentity(pid_t tid) {
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, tid, PidfdThread)));
    return pidfd.valid() ? PidfdIdentity(pidfd.get()) : 0;
}

// Opens, closes and opens again a pidfd of a thread that nothing else knows of (another process
// that kept a pidfd of this one would keep its inode, whatever the kernel does).
bool AskAThread() {
    int told[2], wait[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return false;
    UniqueFd toldRead(told[0]), toldWrite(told[1]);
    if (::pipe2(wait, O_CLOEXEC) != 0) return false;
    const UniqueFd waitRead(wait[0]);
    UniqueFd waitWrite(wait[1]);
    bool outlive = false;
    try {
        // The thread tells its id, then waits until the write end of `wait` is closed; its end
        // of `told` closes with it, so a thread that could not tell is not waited for.
        std::thread thread([told = std::move(toldWrite), &waitRead] {
            const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
            if (WriteAll(told.get(), &tid, sizeof tid) != sizeof tid) return;
            char end;
            (void)RetryAfterSignal([&] { return ::read(waitRead.get(), &end, 1); });
        });
        pid_t tid = 0;
        size_t got = 0;
        std::string bytes;
        if (ReadAll(toldRead.get(), bytes, got, sizeof tid) && got == sizeof tid) {
            std::copy_n(bytes.data(), sizeof tid, reinterpret_cast<char*>(&tid));
            const uint64_t first = ThreadIdentity(tid);
            outlive = first != 0 && ThreadIdentity(tid) == first;
        }
        waitWrite.reset();
        thread.join();
    } catch (const std::exception&) {
        return false;  // no thread to ask (or no memory): a pidfd is kept wherever it proves a process
    }
    return outlive;
}

}  // namespace

std::optional<dev_t> PidfsDevice() {
    static const std::optional<dev_t> device = []() -> std::optional<dev_t> {
        const UniqueFd self = OpenPidfd(static_cast<uint32_t>(::getpid()));
        struct statfs fs {};
        struct stat st {};
        if (!self.valid() || ::fstatfs(self.get(), &fs) != 0 || fs.f_type != PidfsMagic ||
            ::fstat(self.get(), &st) != 0)
            return std::nullopt;
        return st.st_dev;
    }();
    return device;
}

bool IdentitiesOutliveDescriptors() {
    static const bool outlive = PidfsDevice().has_value() && AskAThread();
    return outlive;
}

uint64_t PidfdIdentity(int pidfd) {
    const std::optional<dev_t> pidfs = PidfsDevice();
    struct stat st {};
    // A /proc/PID directory or any other descriptor has inode numbers of another kind.
    return pidfs && ::fstat(pidfd, &st) == 0 && st.st_dev == *pidfs ? st.st_ino : 0;
}

bool PidfdNotReaped(int pidfd) {
    // A pidfd turns readable once its process has ended; until then it cannot have been reaped.
    pollfd look{pidfd, POLLIN, 0};
    if (::poll(&look, 1, 0) == 0) return true;
    return PidfdAlive(pidfd);
}

}  // namespace platform::linux_layer
