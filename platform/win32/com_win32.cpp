// Windows: the COM apartment of the calling thread.
#include "platform/win32/windows_support.h"

#include <objbase.h>

#include "platform/com.h"

namespace platform {

HResult CoInitializeEx(void* reserved, uint32_t coInit) { return ::CoInitializeEx(reserved, coInit); }
void CoUninitialize() { ::CoUninitialize(); }

}  // namespace platform
