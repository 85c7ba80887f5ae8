// Windows and dialogs: message boxes and the process's DPI awareness.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform {

inline constexpr uint32_t MbOk = 0x00000000;
inline constexpr uint32_t MbIconError = 0x00000010;
inline constexpr uint32_t MbIconInformation = 0x00000040;
inline constexpr uint32_t MbSetForeground = 0x00010000;

// Modal message box; the button's identifier, or 0 when the box could not be shown.
int MessageBoxW(Handle owner, const char16_t* text, const char16_t* title, uint32_t style);

using DpiAwarenessContext = intptr_t;
inline constexpr DpiAwarenessContext DpiAwarenessContextPerMonitorAwareV2 = -4;

bool SetProcessDpiAwarenessContext(DpiAwarenessContext context);

}  // namespace platform
