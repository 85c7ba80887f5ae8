// Linux: a token is a descriptor of no meaning of its own; elevation is an effective user id of 0.
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/linux/posix/descriptors.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/rm/process_handles.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace platform {

bool CloseHandle(Handle handle) {
    // A process handle is an entry of the stand-in's table, which forgets it; every other handle
    // is a descriptor.
    if (linux_layer::IsProcessHandle(handle)) {
        if (linux_layer::ForgetProcessHandle(handle)) return true;
        SetLastError(ErrorInvalidHandle);
        return false;
    }
    if (handle < 0 || handle > INT_MAX) return false;
    return ::close(static_cast<int>(handle)) == 0;
}

Handle GetCurrentProcess() { return InvalidHandleValue; }

bool OpenProcessToken(Handle process, uint32_t, Handle* token) {
    if (process != InvalidHandleValue || token == nullptr) return false;
    // The elevation is the effective user id alone; the token only has to be something to close.
    const int fd = linux_layer::AboveStandardStreams(::eventfd(0, EFD_CLOEXEC));
    if (fd < 0) return false;
    *token = fd;
    return true;
}

bool GetTokenInformation(Handle token, uint32_t informationClass, void* information,
                         uint32_t length, uint32_t* returnLength) {
    if (token < 0 || informationClass != TokenElevationClass || information == nullptr || length < 4)
        return false;
    const uint32_t elevated = ::geteuid() == 0 ? 1 : 0;
    std::memcpy(information, &elevated, 4);
    if (returnLength) *returnLength = 4;
    return true;
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

// pkexec executes the program in its own process, so the copy's parent is the control that
// started pkexec: as at the start, since that control ends once the copy runs (as a Windows
// process keeps the id of its creator).
uint32_t GetParentProcessId() { return linux_layer::ParentAtStart(linux_layer::Startup()); }

uint32_t GetModuleFileNameW(Handle, char16_t* buffer, uint32_t size) {
    char raw[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", raw, PATH_MAX);
    if (n <= 0 || size == 0) return 0;
    const std::u16string path = BytesToUtf16(std::string_view(raw, static_cast<size_t>(n)));
    if (path.size() + 1 > size) {  // truncated to the buffer, as Windows does
        path.copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        return size;
    }
    return CopyOutWithTerminator(path, buffer, size);
}

}  // namespace platform
