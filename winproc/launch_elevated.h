// Starting a program with administrator rights through the shell's "runas" verb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/records.h"

namespace WinProc {

// Starts the program elevated from a launch thread and waits at most `limitMs` for the shell to
// accept or refuse the start.
[[nodiscard]] ElevationOutcome LaunchElevated(const std::u16string& executable,
                                              const std::vector<std::u16string>& arguments,
                                              const std::u16string& workingDirectory, uint32_t limitMs);

// Every argument quoted, joined by single spaces.
std::u16string JoinArguments(const std::vector<std::u16string>& arguments);

// One argument in the form that the system's command-line splitting gives back unchanged.
std::u16string QuoteArgument(const std::u16string& argument);

}  // namespace WinProc
