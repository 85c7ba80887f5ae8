// The fake: every service answers from the in-memory System and records what it was asked.
#include "platform/fake/fake_system.h"

#include <cstring>
#include <new>

#include "platform/common/calendar.h"
#include "platform/common/command_line_split.h"
#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/ui.h"

namespace platform::fake {
namespace {

#ifdef _WIN32
// Backs the platform calls with one global System: a test fills in its answers, the code under
// test calls the Windows-named functions, and the test then reads the recorded events, flags and
// counters. Reset() must come before a test's own settings, since it rebuilds that object. Calls
// made on launch threads are kept away from the event list, which has no lock. Handles come from
// several sources, so CloseHandle asks each in turn, while path, time and text work goes to shared
// helpers.
constexpr bool WindowsStyle = true;
#else
constexpr bool WindowsStyle = false;
#endif

System g_system;
constexpr Handle StandardErrorHandle = 2;
constexpr Handle TokenHandle = 7;
// MAX_PATH: a path without the "\\?\" prefix has room for 259 units and the terminator.
constexpr size_t MaxPath = 260;

}  // namespace

System& Reset() {
    g_system.shell.Release();  // a launch thread still in the shell call goes on without this System
    // Rebuilt in place because System has a reference member, shell, and so cannot be assigned.
    // The address stays the same, but references to anything inside the old System end here.
    // Release() has to run first, as it reaches the script through the object destroyed here.
    g_system.~System();
    new (&g_system) System();
    g_system.currentDirectory = WindowsStyle ? u"C:\\work" : u"/work";
    return g_system;
}

System& Current() { return g_system; }

std::vector<Event> System::Boxes() const {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.kind == Event::Kind::MessageBox) out.push_back(e);
    return out;
}

std::string System::StandardError() const {
    std::string out;
    for (const auto& e : events)
        if (e.kind == Event::Kind::StandardError) out += e.bytes;
    return out;
}

size_t System::Count(Event::Kind kind) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
}

}  // namespace platform::fake

namespace platform {
using fake::Event;
using fake::g_system;

namespace {
thread_local uint32_t t_lastError = 0;  // one per thread, as on Windows; the System does not reset it
}  // namespace

// ShellExecuteExW sets its error on the calling thread, so a launch thread must read it there; the
// test's thread would see its own value.
uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

std::u16string GetCommandLineW() { return g_system.commandLine; }

bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& out) {
    out.clear();
    if (g_system.commandLineSplitFails) return false;
    // With true the program name is split by its own rule; the Linux version passes false because
    // it quoted that name like any other argument.
    out = SplitCommandLine(commandLine, true);
    return true;
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
    const auto it = g_system.environment.find(name);
    return it == g_system.environment.end() ? 0 : CopyOutVariable(it->second, buffer, size);
}

bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
    // Null removes the variable, while an empty string keeps it in the map with an empty value.
    if (value == nullptr)
        g_system.environment.erase(name);
    else
        g_system.environment[name] = value;
    return true;
}

int WideCharToMultiByte(uint32_t, uint32_t flags, const char16_t* text, int length, char* out,
                        int outSize) {
    // Recorded before the failure checks, so refused calls and size queries count too. With
    // conversionRejectsFlags alone, a call with flags fails and a retry with 0 goes through,
    // leaving two entries.
    g_system.conversionFlags.push_back(flags);
    if (g_system.conversionFails || (g_system.conversionRejectsFlags && flags != 0)) return 0;
    return ConvertWithSizeRule(text, length, out, outSize);
}

Handle GetStdHandle(uint32_t which) {
    return which == StdErrorHandle && g_system.hasStandardError ? fake::StandardErrorHandle : NullHandle;
}

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    if (handle != fake::StandardErrorHandle) return false;
    // The length comes from size, so the data needs no terminator and embedded NULs are kept.
    Event e{Event::Kind::StandardError, {}, {}, 0, std::string(static_cast<const char*>(data), size)};
    g_system.events.push_back(std::move(e));
    if (written) *written = size;
    return true;
}

int MessageBoxW(Handle, const char16_t* text, const char16_t* title, uint32_t style) {
    g_system.events.push_back({Event::Kind::MessageBox, text, title, style, {}});
    return g_system.messageBoxResult;
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext context) {
    // The context travels in the style field, as the apartment flags do in CoInitializeEx.
    Event e{Event::Kind::DpiAwareness, {}, {}, static_cast<uint32_t>(context), {}};
    g_system.events.push_back(std::move(e));
    return true;
}

HResult CoInitializeEx(void*, uint32_t coInit) {
    if (!fake::OnTestThread()) return fake::EnterLaunchApartment(coInit);
    g_system.events.push_back({Event::Kind::CoInitialize, {}, {}, coInit, {}});
    return g_system.coInitializeResult;
}

void CoUninitialize() {
    if (!fake::OnTestThread()) return fake::LeaveLaunchApartment();
    g_system.events.push_back({Event::Kind::CoUninitialize, {}, {}, 0, {}});
}

bool CloseHandle(Handle handle) {
    if (fake::CloseEvent(handle)) return true;
    if (fake::CloseProcessHandle(handle)) return true;
    // Every open token has the same handle value, so only the count tells them apart: after two
    // opens, two closes succeed and a third answers false.
    if (handle == fake::TokenHandle && g_system.tokensOpen > 0) {
        --g_system.tokensOpen;
        return true;
    }
    return false;
}

Handle GetCurrentProcess() { return InvalidHandleValue; }
uint32_t GetCurrentProcessId() { return g_system.processId; }
uint32_t GetParentProcessId() { return g_system.parentProcessId; }

bool OpenProcessToken(Handle process, uint32_t, Handle* token) {
    // Only the pseudo handle from GetCurrentProcess is accepted. A refusal leaves both the count
    // and the caller's token untouched.
    if (process != InvalidHandleValue || g_system.tokenOpenFails) return false;
    ++g_system.tokensOpen;
    *token = fake::TokenHandle;
    return true;
}

bool GetTokenInformation(Handle token, uint32_t informationClass, void* information,
                         uint32_t length, uint32_t* returnLength) {
    if (token != fake::TokenHandle || informationClass != TokenElevationClass || length < 4 ||
        g_system.tokenQueryFails)
        return false;
    // Widened to the four bytes that the caller's structure holds; the length was checked above,
    // before anything is written.
    const uint32_t elevated = g_system.elevated ? 1 : 0;
    std::memcpy(information, &elevated, 4);
    if (returnLength) *returnLength = 4;
    return true;
}

uint32_t GetModuleFileNameW(Handle, char16_t* buffer, uint32_t size) {
    const std::u16string& path = g_system.moduleFileName;
    if (path.empty() || size == 0) return 0;
    // A path of 10 units needs 11. With size 10, nine units and a terminator are written and 10 is
    // returned, so a result equal to size means the path was cut.
    if (path.size() + 1 > size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        return size;
    }
    return CopyOutWithTerminator(path, buffer, size);
}

uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart) {
    if (filePart) *filePart = nullptr;
    if (g_system.fullPathFails || fileName == nullptr || *fileName == u'\0') return 0;
    return CopyOutWithTerminator(
        LexicalFullPath(fileName, g_system.currentDirectory, fake::WindowsStyle), buffer,
        bufferLength);
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    std::u16string name = fileName ? fileName : u"";
    // The UNC form is tested first because it also starts with the shorter prefix:
    // \\?\UNC\server\share becomes \\server\share, and \\?\C:\a becomes C:\a. Keys in files and
    // fileErrors are therefore written without the prefix. The length limit applies only to names
    // given without it: 259 units pass, 260 do not.
    if (name.rfind(u"\\\\?\\UNC\\", 0) == 0)
        name = u"\\\\" + name.substr(8);
    else if (name.rfind(u"\\\\?\\", 0) == 0)
        name = name.substr(4);
    else if (fake::WindowsStyle && name.size() >= fake::MaxPath)
        return InvalidFileAttributes;  // as Windows: a long path is reached only in the extended form
    const auto it = g_system.files.find(name);
    // An entry in files wins over one in fileErrors for the same path, and a success leaves the
    // last error as it was.
    if (it != g_system.files.end()) return it->second;
    const auto error = g_system.fileErrors.find(name);
    SetLastError(error == g_system.fileErrors.end() ? ErrorFileNotFound : error->second);
    return InvalidFileAttributes;
}

}  // namespace platform

namespace platform {

bool FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) {
    if (fake::g_system.localTimeFails) return false;
    const uint64_t value = JoinFileTime(*utc);
    // File times count units of 100 ns, so a minute is 600,000,000; an offset of 120 minutes
    // shifts by 72,000,000,000.
    const int64_t bias = fake::g_system.localOffsetMinutes * 60 * 10000000;
    return ShiftFileTime(value, bias, *local);
}

bool FileTimeToSystemTime(const FileTime* time, SystemTime* fields) {
    return !fake::g_system.systemTimeFails && SplitFileTime(JoinFileTime(*time), *fields);
}

}  // namespace platform
