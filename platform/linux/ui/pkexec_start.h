// Linux: the "runas" verb served by pkexec: the program resolved, pkexec started without a
// shell and watched until it has become the program or has ended. The pkexec to use is a
// parameter, for the tests.
#pragma once

#include <string>

#include "platform/shell.h"

namespace platform::linux_layer {

// The system's pkexec (/usr/bin, then /bin; never from PATH); empty when there is none.
std::string FindPkexec();

// ShellExecuteExW with the given pkexec (empty: none to be had). ShellExecuteExW is
// ShellExecuteThrough(info, FindPkexec()).
bool ShellExecuteThrough(ShellExecuteInfo* info, const std::string& pkexec);

}  // namespace platform::linux_layer
