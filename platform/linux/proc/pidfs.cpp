// Linux: the identity of a process behind a pidfd, its pidfs inode number.
#include "platform/linux/proc/pidfs.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {
namespace {

constexpr long PidfsMagic = 0x50494446;  // "PIDF": pidfds of their own file system (Linux 6.9)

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
