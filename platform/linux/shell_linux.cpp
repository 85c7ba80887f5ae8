// Linux: the "runas" verb is served by pkexec (ui/pkexec_start.h).
#include "platform/linux/ui/pkexec_start.h"
#include "platform/shell.h"

namespace platform {

bool ShellExecuteExW(ShellExecuteInfo* info) { return linux_layer::ShellExecuteThrough(info, linux_layer::FindPkexec()); }

}  // namespace platform
