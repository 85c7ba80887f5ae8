// Windows: the thread's last-error value.
#include "platform/win32/windows_support.h"

#include "platform/errors.h"

namespace platform {

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace platform
