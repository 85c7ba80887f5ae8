// The shell's "runas" start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace platform {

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
