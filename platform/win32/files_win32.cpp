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
    return ::GetFileAttributesW(as_wcstr(fileName));
}

}  // namespace platform
