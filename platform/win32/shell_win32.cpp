// Windows: ShellExecuteExW.
#include "platform/win32/windows_support.h"

#include <shellapi.h>

#include "platform/shell.h"

#ifdef _WIN64
// Copies a shell request into the native structure, runs it and hands the process handle back
// through the same info. The size check catches a build whose packing changes the layout that the
// shell expects.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell request of 64-bit Windows");
#endif

namespace platform {
using namespace win32;

bool ShellExecuteExW(ShellExecuteInfo* info) {
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    request.fMask = info->mask;
    request.hwnd = reinterpret_cast<HWND>(info->window);
    request.lpVerb = as_wcstr(info->verb);
    request.lpFile = as_wcstr(info->file);
    request.lpParameters = as_wcstr(info->parameters);
    request.lpDirectory = as_wcstr(info->directory);
    request.nShow = info->show;
    const BOOL ok = ::ShellExecuteExW(&request);
    // Written on failure too. The shell sets hProcess only when the mask has
    // SEE_MASK_NOCLOSEPROCESS, and the caller then has to close it.
    info->process = FromHandle(request.hProcess);
    return ok != FALSE;
}

}  // namespace platform
