// Processes and tokens.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform {

inline constexpr uint32_t TokenQuery = 0x0008;
inline constexpr uint32_t TokenElevationClass = 20;  // TokenElevation

// The current-process pseudo handle; it needs no closing.
Handle GetCurrentProcess();

bool OpenProcessToken(Handle process, uint32_t desiredAccess, Handle* token);

// For TokenElevation, `information` is a 4-byte TOKEN_ELEVATION (TokenIsElevated).
bool GetTokenInformation(Handle token, uint32_t informationClass, void* information,
                         uint32_t length, uint32_t* returnLength);

// The path of this program; the result and truncation as GetModuleFileNameW for module null.
uint32_t GetModuleFileNameW(Handle module, char16_t* buffer, uint32_t size);

}  // namespace platform
