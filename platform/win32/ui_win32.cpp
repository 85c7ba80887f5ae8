// Windows: message boxes and the process's DPI awareness.
#include "platform/win32/windows_support.h"

#include "platform/ui.h"

namespace platform {
using namespace win32;

int MessageBoxW(Handle owner, const char16_t* text, const char16_t* title, uint32_t style) {
    return ::MessageBoxW(reinterpret_cast<HWND>(owner), as_wcstr(text), as_wcstr(title), style);
}

// Windows 10 1703 brought the call; the manifest claims older versions too, so it is looked up
// when it is made, and the program still loads where it is missing (the call then fails).
bool SetProcessDpiAwarenessContext(DpiAwarenessContext context) {
    using Function = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    const auto function = user32 ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(
                                       ::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                                 : nullptr;
    if (function == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return function(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)) != FALSE;
}

}  // namespace platform
