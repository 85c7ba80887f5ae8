// Windows: the command line, the environment and the standard-error handle.
#include "platform/win32/windows_support.h"

#include <shellapi.h>

#include "platform/common/unique_resource.h"
#include "platform/console.h"

namespace platform {
using namespace win32;

namespace {

// Memory that the system allocated for the caller to give back with LocalFree.
struct LocalMemoryTraits {
    using Value = HLOCAL;
    static HLOCAL Invalid() { return nullptr; }
    static void Free(HLOCAL memory) { ::LocalFree(memory); }
};

}  // namespace

std::u16string GetCommandLineW() { return as_u16cstr(::GetCommandLineW()); }

// `out` is emptied first, so a failed split leaves it empty rather than holding old arguments.
bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& out) {
    out.clear();
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(as_wcstr(commandLine.c_str()), &count);
    if (argv == nullptr) return false;
    // The system returns the pointer array and its strings as one block, so one LocalFree releases
    // both; the strings must be copied before `owner` goes out of scope.
    const UniqueResource<LocalMemoryTraits> owner(reinterpret_cast<HLOCAL>(argv));
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out.emplace_back(as_u16cstr(argv[i]));
    return true;
}

// The result excludes the terminator on success but includes it when the buffer is too small: for
// "abc", size 4 gives 3 and size 3 gives 4.
uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
    return ::GetEnvironmentVariableW(as_wcstr(name), as_wcstr(buffer), size);
}

// A null `value` removes the variable.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
    return ::SetEnvironmentVariableW(as_wcstr(name), as_wcstr(value)) != FALSE;
}

// With `outSize` 0 nothing is written and the result is the byte count needed; a `length` of -1
// takes `text` up to and including its terminator.
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* text, int length,
                        char* out, int outSize) {
    return ::WideCharToMultiByte(codePage, flags, as_wcstr(text), length, out, outSize, nullptr,
                                 nullptr);
}

Handle GetStdHandle(uint32_t which) { return FromHandle(::GetStdHandle(which)); }

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    // Without an OVERLAPPED the system needs somewhere to put the count, so a local takes it and
    // `written` may be null.
    DWORD done = 0;
    const BOOL ok = ::WriteFile(ToHandle(handle), data, size, &done, nullptr);
    if (written) *written = done;
    return ok != FALSE;
}

}  // namespace platform
