// Processes and tokens.
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/time.h"

namespace platform {

inline constexpr uint32_t TokenQuery = 0x0008;
inline constexpr uint32_t TokenElevationClass = 20;  // TokenElevation

// The current-process pseudo handle; it needs no closing.
Handle GetCurrentProcess();

bool OpenProcessToken(Handle process, uint32_t desiredAccess, Handle* token);

// For TokenElevation, `information` is a 4-byte TOKEN_ELEVATION (TokenIsElevated).
bool GetTokenInformation(Handle token, uint32_t informationClass, void* information,
                         uint32_t length, uint32_t* returnLength);

// This process's identifier, and that of the process that started it (0 when it cannot be told).
// The parent's identifier is the one it had at the start: the parent may have ended since.
uint32_t GetCurrentProcessId();
uint32_t GetParentProcessId();

// The path of this program; the result and truncation as GetModuleFileNameW for module null.
uint32_t GetModuleFileNameW(Handle module, char16_t* buffer, uint32_t size);

// Another process: open, its times and its image. A handle means one process, even after its
// identifier has been given to another one. (Defined in process_query_linux.cpp and
// process_query_win32.cpp, and by the fake system.)
inline constexpr uint32_t ProcessQueryLimitedInformation = 0x1000;

// NullHandle on failure.
Handle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId);

// FILETIME values: creation and exit as points in time (exit 0 while running), kernel and user
// as durations.
bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime,
                     FileTime* kernelTime, FileTime* userTime);

// Flags 0 asks for the Win32 path form. `size` is in: the buffer's capacity in characters,
// out: the characters written without the terminator. False when the buffer is too small.
bool QueryFullProcessImageNameW(Handle process, uint32_t flags, char16_t* exeName, uint32_t* size);

}  // namespace platform
