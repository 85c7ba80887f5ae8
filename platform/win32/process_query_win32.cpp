// Windows: other processes, their times and their images (kernel32).
#include "platform/win32/windows_support.h"

#include "platform/process.h"

namespace platform {
using namespace win32;

// Forwards process opening, time queries and image path queries to kernel32, turning the
// platform's handle and string types into native ones and back. A handle from OpenProcess feeds
// the other two calls and stays the caller's to close.
Handle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId) {
    return FromHandle(::OpenProcess(desiredAccess, inheritHandle ? TRUE : FALSE, processId));
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    // The system call needs four real addresses, so locals take the times and a caller may pass
    // null for those it does not want.
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetProcessTimes(ToHandle(process), &creation, &exit, &kernel, &user)) return false;
    if (creationTime) *creationTime = {creation.dwLowDateTime, creation.dwHighDateTime};
    if (exitTime) *exitTime = {exit.dwLowDateTime, exit.dwHighDateTime};
    if (kernelTime) *kernelTime = {kernel.dwLowDateTime, kernel.dwHighDateTime};
    if (userTime) *userTime = {user.dwLowDateTime, user.dwHighDateTime};
    return true;
}

bool QueryFullProcessImageNameW(Handle process, uint32_t flags, char16_t* exeName, uint32_t* size) {
    // size goes in as the buffer's capacity in characters and comes back as the length without the
    // terminator; a failed call leaves it alone.
    DWORD n = size ? *size : 0;
    const BOOL ok = ::QueryFullProcessImageNameW(ToHandle(process), flags, as_wcstr(exeName), &n);
    if (ok && size) *size = n;
    return ok != FALSE;
}

}  // namespace platform
