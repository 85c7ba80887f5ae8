// Windows: handles, the process token and the module path.
#include "platform/win32/windows_support.h"

#include <tlhelp32.h>

#include "platform/process.h"

namespace platform {
using namespace win32;

// Wraps handle closing, the access token, process ids and the module path. A token query goes from
// a process handle through OpenProcessToken to GetTokenInformation, and the token is closed with
// CloseHandle afterwards.
bool CloseHandle(Handle handle) { return ::CloseHandle(ToHandle(handle)) != FALSE; }

// This is a pseudo handle that means the calling process wherever it is used, so it needs no
// closing.
Handle GetCurrentProcess() { return FromHandle(::GetCurrentProcess()); }

bool OpenProcessToken(Handle process, uint32_t desiredAccess, Handle* token) {
    HANDLE h = nullptr;
    if (!::OpenProcessToken(ToHandle(process), desiredAccess, &h)) return false;
    *token = FromHandle(h);
    return true;
}

bool GetTokenInformation(Handle token, uint32_t informationClass, void* information,
                         uint32_t length, uint32_t* returnLength) {
    DWORD got = 0;
    const BOOL ok = ::GetTokenInformation(ToHandle(token),
                                          static_cast<TOKEN_INFORMATION_CLASS>(informationClass),
                                          information, length, &got);
    // Written on failure too: a call with too small a buffer fails but reports the size that the
    // next one needs.
    if (returnLength) *returnLength = got;
    return ok != FALSE;
}

uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// Walks a snapshot of all processes to its own entry; 0 means that the snapshot or the entry was
// not to be had.
uint32_t GetParentProcessId() {
    const DWORD self = ::GetCurrentProcessId();
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const UniqueHandle owner(FromHandle(snapshot));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    return 0;
}

uint32_t GetModuleFileNameW(Handle module, char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module), as_wcstr(buffer), size);
}

}  // namespace platform
