// Command line, environment and standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handles.h"

namespace platform {

// The process's command line as one string.
std::u16string GetCommandLineW();

// Splits a command line by the system's rules into `out` (program name first). False where the
// system call gives no array (it returns null); `out` is then left empty.
bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& out);

// Copies the variable's value and its terminator into `buffer` when it fits and returns the
// value's length; otherwise returns the size needed, terminator included. 0: missing or empty.
uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size);

// Sets the variable in this process's environment, which the programs it starts inherit; a null
// value removes it. False when it cannot be set.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

inline constexpr uint32_t CodePageAnsi = 0;  // CP_ACP
// A character the code page cannot show exactly becomes its default character, not a look-alike.
inline constexpr uint32_t WcNoBestFitChars = 0x00000400;  // WC_NO_BEST_FIT_CHARS

// As WideCharToMultiByte with no default character: with outSize 0 it answers the size needed.
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* text, int length,
                        char* out, int outSize);

inline constexpr uint32_t StdErrorHandle = static_cast<uint32_t>(-12);  // STD_ERROR_HANDLE

// NullHandle when the process has no such handle.
Handle GetStdHandle(uint32_t which);

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written);

}  // namespace platform
