// Windows: full paths and file attributes.
#include "platform/win32/windows_support.h"

#include "platform/files.h"

namespace platform {
using namespace win32;

uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart) {
    return ::GetFullPathNameW(as_wcstr(fileName), bufferLength, as_wcstr(buffer),
                              reinterpret_cast<LPWSTR*>(filePart));
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    const DWORD attributes = ::GetFileAttributesW(as_wcstr(fileName));
    // Windows answers ERROR_FILE_INVALID for a volume that was altered under an open file; for
    // the control's checks that code means a path that now names another file than the reported
    // one, which Windows never says. The file the path named cannot be reached: not found.
    if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_INVALID)
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    return attributes;
}

}  // namespace platform
