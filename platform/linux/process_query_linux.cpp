// Linux: other processes through pidfds, their times and images from /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/common/calendar.h"
#include "platform/common/utf8.h"
#include "platform/linux/descriptors.h"
#include "platform/linux/proc_scan.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace platform {
namespace {


// The pid that a pidfd refers to now; -1 when the process has been reaped.
int64_t PidOf(Handle process) {
    if (process <= 0) return -1;
    std::string fdinfo;
    const std::string name = "/proc/self/fdinfo/" + std::to_string(process);
    if (!linux_proc::ReadWholeFile(AT_FDCWD, name.c_str(), fdinfo)) return -1;
    return linux_proc::PidFromFdinfo(fdinfo);
}

// The process behind the pidfd has not been reaped: what was read by its pid was its own.
bool StillThere(Handle process) {
    if (::syscall(SYS_pidfd_send_signal, static_cast<int>(process), 0, nullptr, 0) == 0) return true;
    return errno == EPERM;  // alive, only not ours to signal
}

}  // namespace

Handle OpenProcess(uint32_t, bool inheritHandle, uint32_t processId) {
    if (processId == 0 || processId > INT32_MAX) {
        SetLastError(ErrorInvalidParameter);
        return NullHandle;
    }
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (fd < 0) {
        SetLastError(errno == ESRCH ? ErrorInvalidParameter : ErrorAccessDenied);
        return NullHandle;
    }
    fd = linux_fd::AboveStandardStreams(fd);
    if (fd < 0) return NullHandle;
    if (inheritHandle) ::fcntl(fd, F_SETFD, 0);
    return fd;
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    // A holder that the last scan read is answered from what it read; else from /proc now.
    linux_proc::ProcessDetails known;
    const bool recalled = process > 0 && linux_proc::RecallDetails(static_cast<int>(process), known);
    const int64_t pid = recalled ? 0 : PidOf(process);
    linux_proc::ProcessTimes times = known.times;
    if (!recalled &&
        (pid <= 0 || !linux_proc::ReadProcessTimes(linux_proc::LiveRoot(), static_cast<uint32_t>(pid), times) ||
         !StillThere(process))) {
        SetLastError(ErrorInvalidHandle);
        return false;
    }
    if (creationTime) *creationTime = MakeFileTime(times.start);
    if (exitTime) *exitTime = FileTime{};
    if (kernelTime) *kernelTime = MakeFileTime(times.kernel);
    if (userTime) *userTime = MakeFileTime(times.user);
    return true;
}

bool QueryFullProcessImageNameW(Handle process, uint32_t, char16_t* exeName, uint32_t* size) {
    if (size == nullptr || exeName == nullptr) {
        SetLastError(ErrorInvalidParameter);
        return false;
    }
    linux_proc::ProcessDetails known;
    const bool recalled = process > 0 && linux_proc::RecallDetails(static_cast<int>(process), known);
    const int64_t pid = recalled ? 0 : PidOf(process);
    std::string image = std::move(known.image);
    if (recalled ? !known.imageKnown
                 : (pid <= 0 || !linux_proc::ReadImagePath(linux_proc::LiveRoot(), static_cast<uint32_t>(pid), image) ||
                    !StillThere(process))) {
        SetLastError(ErrorAccessDenied);
        return false;
    }
    const std::u16string path = BytesToUtf16(image);
    if (path.size() + 1 > *size) {
        SetLastError(ErrorInsufficientBuffer);
        return false;
    }
    path.copy(exeName, path.size());
    exeName[path.size()] = u'\0';
    *size = static_cast<uint32_t>(path.size());
    return true;
}

}  // namespace platform
