// Linux: other processes through the stand-in's own handles, their times and images from what the
// scan read, or from /proc through a process reference (proc/process_ref.h).

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/common/calendar.h"
#include "platform/common/utf8.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/proc/process_ref.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/process_handles.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace platform {
namespace {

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
    const int64_t pid = view.recorded ? 0 : view.process.PidNow();
    if (view.recorded ? recorded(view.details)
                     : pid > 0 && live(static_cast<uint32_t>(pid)) && view.process.NotReaped())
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
    // Else the process that has the pid now, by its pidfd, or by its /proc/PID directory where no
    // pidfd could be had (an older kernel, a seccomp filter, or a /proc of another pid namespace,
    // whose numbers pidfd_open would read as other processes). Both name one process for as long
    // as it lives.
    linux_layer::ProcessRef process;
    if (const int error = linux_layer::OpenCurrent(linux_layer::LiveRoot(), processId,
                                                   linux_layer::LiveNumbersAreOurs(), process)) {
        SetLastError(error == ENOENT ? ErrorInvalidParameter : ErrorAccessDenied);
        return NullHandle;
    }
    // Never on a standard stream's number, which the program may put something else on.
    process.KeepOffStandardStreams();
    const Handle handle = linux_layer::OpenProvenProcess(std::move(process));
    if (handle == NullHandle) SetLastError(ErrorNotEnoughMemory);
    return handle;
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    linux_layer::ProcessTimes times;
    const bool read = Answer(process, ErrorInvalidHandle, [&](const linux_layer::ProcessDetails& recorded) {
        times = recorded.times;
        return true;
    }, [&](uint32_t pid) { return linux_layer::ReadProcessTimes(linux_layer::LiveRoot(), pid, times) == 0; });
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
            const bool known = linux_layer::ReadImagePath(linux_layer::LiveRoot(), pid, read) == 0;
            image = read;
            return known;
        }))
        return false;
    // A path of plain ASCII (nearly every one) is written unit by unit, as the conversion would
    // write it.
    const bool plain = ConvertsByteForByte(image);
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
