// Threads, events, the last-error value and the shell's "runas" start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace platform {

inline constexpr uint32_t WaitObject0 = 0x00000000;
inline constexpr uint32_t WaitTimeout = 0x00000102;
inline constexpr uint32_t WaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t Infinite = 0xFFFFFFFF;

// An unnamed event with default security; NullHandle on failure.
Handle CreateEventW(bool manualReset, bool initialState);
bool SetEvent(Handle event);
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);

uint32_t GetLastError();
void SetLastError(uint32_t code);

inline constexpr uint32_t SeeMaskNoCloseProcess = 0x00000040;
inline constexpr uint32_t SeeMaskNoAsync = 0x00000100;
inline constexpr uint32_t SeeMaskFlagNoUi = 0x00000400;
inline constexpr int SwShowNormal = 1;

// The members of SHELLEXECUTEINFOW that the control sets, and the process handle it returns.
struct ShellExecuteInfo {
    uint32_t mask = 0;
    Handle window = NullHandle;
    const char16_t* verb = nullptr;
    const char16_t* file = nullptr;
    const char16_t* parameters = nullptr;
    const char16_t* directory = nullptr;
    int show = 0;
    Handle process = NullHandle;  // out: set with SeeMaskNoCloseProcess when a process started
};

// False on failure, with the reason in GetLastError().
bool ShellExecuteExW(ShellExecuteInfo* info);

}  // namespace platform
