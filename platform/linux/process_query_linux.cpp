// Linux: other processes through pidfds or /proc/PID directories, their times and images from /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/common/calendar.h"
#include "platform/common/utf8.h"
#include "platform/linux/posix/bounded_child.h"
#include "platform/linux/posix/descriptors.h"
#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/remembered_details.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace platform {
namespace {

// A handle is a pidfd, or the /proc/PID directory where no pidfd could be had (an older kernel,
// a seccomp filter, or a /proc of another pid namespace, whose numbers pidfd_open would read as
// other processes). Both name one process for as long as it lives.
bool IsDirectory(Handle process) {
    struct stat st {};
    return ::fstat(static_cast<int>(process), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pid of a /proc/PID directory, as the live /proc numbers it; -1 for any other directory.
int64_t PidOfDirectory(Handle process) {
    char link[4096];
    char name[linux_layer::DescriptorNameSize];
    linux_layer::NameDescriptor(static_cast<int>(process), name);
    const ssize_t n = ::readlink(name, link, sizeof link);
    const std::string prefix = linux_layer::LiveRoot().path + "/";
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return -1;
    const std::string path(link, static_cast<size_t>(n));
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 10)
        return -1;
    uint64_t pid = 0;
    if (!linux_layer::ParseDecimal(std::string_view(path).substr(prefix.size()), pid)) return -1;
    return static_cast<int64_t>(pid);
}

// The pid that a handle refers to now; -1 when the process has been reaped.
int64_t PidOf(Handle process) {
    if (process <= 0) return -1;
    if (IsDirectory(process)) return PidOfDirectory(process);
    std::string fdinfo;
    const std::string name = "/proc/self/fdinfo/" + std::to_string(process);
    if (!linux_layer::ReadWholeFile(AT_FDCWD, name.c_str(), fdinfo)) return -1;
    return linux_layer::PidFromFdinfo(fdinfo);
}

// The process behind the handle has not been reaped: what was read by its pid was its own.
bool StillThere(Handle process) {
    const int fd = static_cast<int>(process);
    return IsDirectory(process) ? linux_layer::ProcessDirectoryAlive(fd) : linux_layer::PidfdAlive(fd);
}

// The handle as the caller gets it: never a standard descriptor, inherited only when asked.
// `kept`: a duplicate of the scan's pidfd, which its number already names.
Handle AsCallersHandle(int fd, bool inheritHandle, bool kept = false) {
    fd = linux_layer::AboveStandardStreams(fd);
    if (fd < 0) return NullHandle;
    if (!kept) linux_layer::ForgetHandle(fd);
    if (inheritHandle) ::fcntl(fd, F_SETFD, 0);
    return fd;
}

// Keeps a duplicate of `pidfd` as the last process opened by its proven identity (see
// linux_layer::LastOpened): pidfs keeps a process's inode only while some descriptor refers to it.
void KeepLastOpened(uint64_t identity, int pidfd) {
    linux_layer::LastOpened& last = linux_layer::State().lastOpened;
    const std::lock_guard<std::mutex> lock(last.mutex);
    if (last.identity == identity && last.pidfd.valid()) return;
    last.pidfd.reset(::fcntl(pidfd, F_DUPFD_CLOEXEC, 3));
    last.identity = last.pidfd.valid() ? identity : 0;
}

// A pidfd for a process that the last scan proved /proc showed as `processId`: a pidfd opened
// now that has the identity the scan took is that very process, still there, whatever pid
// namespace asks; -1 otherwise (the identifier has another process by now, or the scan did not
// see it).
int ProvenPidfd(uint32_t processId) {
    const uint64_t proven = linux_layer::ProvenIdentity(processId);
    if (proven == 0) return -1;
    linux_layer::UniqueFd pidfd = linux_layer::OpenPidfd(processId);
    if (!pidfd.valid() || linux_layer::PidfdIdentity(pidfd.get()) != proven) return -1;
    KeepLastOpened(proven, pidfd.get());
    return pidfd.release();
}

}  // namespace

Handle OpenProcess(uint32_t, bool inheritHandle, uint32_t processId) {
    if (processId == 0 || processId > INT32_MAX) {
        SetLastError(ErrorInvalidParameter);
        return NullHandle;
    }
    // The holders that the lock query reads one by one were proven by the scan just before, which
    // kept their pidfds open: a duplicate is that process, with no new kernel object for it.
    int fd = linux_layer::DuplicateKeptPidfd(processId);
    if (fd >= 0) return AsCallersHandle(fd, inheritHandle, true);
    fd = ProvenPidfd(processId);
    if (fd >= 0) return AsCallersHandle(fd, inheritHandle);
    linux_layer::UniqueFd directory = linux_layer::OpenProcessDirectory(linux_layer::LiveRoot(), processId);
    if (!directory.valid()) {
        SetLastError(errno == ENOENT ? ErrorInvalidParameter : ErrorAccessDenied);
        return NullHandle;
    }
    if (linux_layer::LiveNumbersAreOurs()) {
        // A pidfd opened while the directory's process is still there names that process.
        linux_layer::UniqueFd pidfd = linux_layer::PidfdOfDirectory(directory.get(), processId);
        if (pidfd.valid()) directory = std::move(pidfd);
    }
    return AsCallersHandle(directory.release(), inheritHandle);
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    // A holder that the last scan read is answered from what it read; else from /proc now.
    linux_layer::ProcessDetails known;
    const bool recalled = process > 0 && linux_layer::RecallDetails(static_cast<int>(process), known);
    const int64_t pid = recalled ? 0 : PidOf(process);
    linux_layer::ProcessTimes times = known.times;
    if (!recalled &&
        (pid <= 0 || !linux_layer::ReadProcessTimes(linux_layer::LiveRoot(), static_cast<uint32_t>(pid), times) ||
         !StillThere(process))) {
        SetLastError(ErrorInvalidHandle);
        return false;
    }
    // Without the boot time a start time is a count of ticks, not a time of day.
    if (!linux_layer::LiveRoot().bootKnown) {
        SetLastError(ErrorGenFailure);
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
    linux_layer::ProcessDetails known;
    const bool recalled = process > 0 && linux_layer::RecallDetails(static_cast<int>(process), known);
    const int64_t pid = recalled ? 0 : PidOf(process);
    std::string image = std::move(known.image);
    if (recalled ? !known.imageKnown
                 : (pid <= 0 || !linux_layer::ReadImagePath(linux_layer::LiveRoot(), static_cast<uint32_t>(pid), image) ||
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
