// Linux: other processes through the stand-in's own handles, their times and images from what the
// scan read, or from /proc through a pidfd or /proc/PID directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "platform/linux/rm/process_handles.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace platform {
namespace {

// A process the last scan did not detail is proven by a pidfd, or by its /proc/PID directory
// where no pidfd could be had (an older kernel, a seccomp filter, or a /proc of another pid
// namespace, whose numbers pidfd_open would read as other processes). Both name one process for
// as long as it lives.
bool IsDirectory(int process) {
    struct stat st {};
    return ::fstat(process, &st) == 0 && S_ISDIR(st.st_mode);
}

// The pid of a /proc/PID directory, as the live /proc numbers it; -1 for any other directory.
int64_t PidOfDirectory(int process) {
    char link[4096];
    char name[linux_layer::DescriptorNameSize];
    linux_layer::NameDescriptor(process, name);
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

// The pid that a proving descriptor refers to now; -1 when the process has been reaped.
int64_t PidOf(int process) {
    if (IsDirectory(process)) return PidOfDirectory(process);
    std::string fdinfo;
    const std::string name = "/proc/self/fdinfo/" + std::to_string(process);
    if (!linux_layer::ReadWholeFile(AT_FDCWD, name.c_str(), fdinfo)) return -1;
    return linux_layer::PidFromFdinfo(fdinfo);
}

// The process behind the descriptor has not been reaped: what was read by its pid was its own.
bool StillThere(int process) {
    return IsDirectory(process) ? linux_layer::ProcessDirectoryAlive(process) : linux_layer::PidfdNotReaped(process);
}

// Answers a call on `process`: from what the scan read of it (`recorded`), or, for a process
// proven by a descriptor, by `live` of the pid it has now, read while it is still there. False
// with the last error set (`failure` where the process cannot be read) where there is no answer.
template <class Recorded, class Live>
bool Answer(Handle process, uint32_t failure, const Recorded& recorded, const Live& live) {
    linux_layer::ProcessView view;
    if (!linux_layer::ViewProcess(process, view)) {
        SetLastError(ErrorInvalidHandle);
        return false;
    }
    const int64_t pid = view.recorded ? 0 : PidOf(view.descriptor);
    if (view.recorded ? recorded(view.details)
                     : pid > 0 && live(static_cast<uint32_t>(pid)) && StillThere(view.descriptor))
        return true;
    SetLastError(failure);
    return false;
}

}  // namespace

Handle OpenProcess(uint32_t, bool, uint32_t processId) {
    if (processId == 0 || processId > INT32_MAX) {
        SetLastError(ErrorInvalidParameter);
        return NullHandle;
    }
    // The holders that the lock query reads one by one were read by the scan just before: each
    // handle is that process as the scan proved it, with no call to the system. (A handle of the
    // table is no descriptor, so there is nothing for a child to inherit.)
    if (const Handle recorded = linux_layer::OpenRecordedProcess(processId); recorded != NullHandle) return recorded;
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
    // Never on a standard stream's number, which the program may put something else on.
    const Handle handle =
        linux_layer::OpenProvenProcess(linux_layer::UniqueFd(linux_layer::AboveStandardStreams(directory.release())));
    if (handle == NullHandle) SetLastError(ErrorNotEnoughMemory);
    return handle;
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    linux_layer::ProcessTimes times;
    const bool read = Answer(process, ErrorInvalidHandle, [&](const linux_layer::ProcessDetails& recorded) {
        times = recorded.times;
        return true;
    }, [&](uint32_t pid) { return linux_layer::ReadProcessTimes(linux_layer::LiveRoot(), pid, times); });
    if (!read) return false;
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
    std::string read;
    std::string_view image;
    if (!Answer(process, ErrorAccessDenied, [&](const linux_layer::ProcessDetails& recorded) {
            image = recorded.image;
            return recorded.imageKnown;
        }, [&](uint32_t pid) {
            const bool known = linux_layer::ReadImagePath(linux_layer::LiveRoot(), pid, read);
            image = read;
            return known;
        }))
        return false;
    // A path of plain ASCII (nearly every one) is written unit by unit, as the conversion would
    // write it.
    const bool plain = std::all_of(image.begin(), image.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    std::u16string converted;
    if (!plain) converted = BytesToUtf16(image);
    const size_t length = plain ? image.size() : converted.size();
    if (length + 1 > *size) {
        SetLastError(ErrorInsufficientBuffer);
        return false;
    }
    if (plain)
        std::copy(image.begin(), image.end(), exeName);
    else
        converted.copy(exeName, length);
    exeName[length] = u'\0';
    *size = static_cast<uint32_t>(length);
    return true;
}

}  // namespace platform
