// Windows: message boxes and the process's DPI awareness.
#include "platform/win32/windows_support.h"

#include "platform/ui.h"

namespace platform {
using namespace win32;

int MessageBoxW(Handle owner, const char16_t* text, const char16_t* title, uint32_t style) {
    return ::MessageBoxW(reinterpret_cast<HWND>(owner), as_wcstr(text), as_wcstr(title), style);
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext context) {
    return ::SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)) != FALSE;
}

}  // namespace platform
