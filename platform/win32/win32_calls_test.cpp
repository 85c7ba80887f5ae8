// Windows: the calls of the Windows layer as the system gets them (run under Wine). Each test puts
// a recorder or a scripted answer in place of the system's function in this program's import
// table, or reads back the state that a call leaves: the handles of the process, its COM
// apartment, the DPI call, the shell request, the Restart Manager's buffer, the last error of an
// attribute query and the local time of a report.
#include "platform/win32/windows_support.h"

#include <objbase.h>
#include <restartmanager.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/controller.h"
#include "filelock/lock_query.h"
#include "filelock/report_text.h"
#include "filelock/shutdown.h"
#include "platform/files.h"
#include "platform/restart_manager.h"
#include "tests/e2e/wine/import_hook.h"
#include "winproc/launch_elevated.h"

namespace {

using platform::win32::as_u16cstr;
using platform::win32::as_wcstr;
using testtools::ImportHook;

constexpr DWORD Session = 7;

std::u16string ThisProgram() {
    std::vector<wchar_t> buffer(0x8000);
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), 0x8000);
    return std::u16string(as_u16cstr(buffer.data()), n);
}

uint64_t OwnStartTime() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
    return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

RM_PROCESS_INFO Entry(DWORD pid, const wchar_t* name, RM_APP_TYPE type, uint64_t start) {
    RM_PROCESS_INFO e{};
    e.Process.dwProcessId = pid;
    e.Process.ProcessStartTime = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
    std::wstring(name).copy(e.strAppName, CCH_RM_MAX_APP_NAME);
    e.ApplicationType = type;
    return e;
}

// The thread's COM apartment as CoGetApartmentType answers.
struct Apartment {
    HRESULT result = E_FAIL;
    APTTYPE type = APTTYPE_CURRENT;
    bool single() const { return result == S_OK && (type == APTTYPE_STA || type == APTTYPE_MAINSTA); }
    bool none() const { return result == CO_E_NOTINITIALIZED; }
};

Apartment CurrentApartment() {
    Apartment a;
    APTTYPEQUALIFIER qualifier{};
    a.result = ::CoGetApartmentType(&a.type, &qualifier);
    return a;
}

// The Restart Manager of the tests: one session, the list answers given in turn (the last one
// repeats; none: nobody), every entry that fits copied into the caller's buffer. RmStartSession
// also notes the calling thread's apartment.
struct ListAnswer {
    DWORD result = ERROR_SUCCESS;
    UINT needed = 0;
    std::vector<RM_PROCESS_INFO> entries;
};

struct ScriptedRestartManager {
    std::vector<ListAnswer> lists;
    size_t next = 0;
    int started = 0, ended = 0;
    Apartment apartment;
};
ScriptedRestartManager g_rm;

DWORD WINAPI StartSession(DWORD* handle, DWORD, WCHAR key[]) {
    ++g_rm.started;
    g_rm.apartment = CurrentApartment();
    *handle = Session;
    if (key) key[0] = L'\0';
    return ERROR_SUCCESS;
}

DWORD WINAPI RegisterResources(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]) {
    return ERROR_SUCCESS;
}

DWORD WINAPI GetList(DWORD, UINT* needed, UINT* filled, RM_PROCESS_INFO apps[], LPDWORD reasons) {
    const ListAnswer answer = g_rm.lists.empty() ? ListAnswer{}
                                                 : g_rm.lists[std::min(g_rm.next++, g_rm.lists.size() - 1)];
    const UINT n = std::min<UINT>(static_cast<UINT>(answer.entries.size()), *filled);
    std::copy_n(answer.entries.begin(), n, apps);
    *filled = n;
    *needed = answer.result == ERROR_MORE_DATA ? answer.needed : n;
    *reasons = RmRebootReasonNone;
    return answer.result;
}

DWORD WINAPI EndSession(DWORD) {
    ++g_rm.ended;
    return ERROR_SUCCESS;
}

class RestartManagerInProcess : public testing::Test {
protected:
    void SetUp() override {
        g_rm = ScriptedRestartManager{};
        for (const ImportHook* hook : {&start_, &register_, &list_, &end_}) ASSERT_TRUE(hook->installed());
    }

private:
    ImportHook start_{"rstrtmgr.dll", "RmStartSession", reinterpret_cast<const void*>(&StartSession)};
    ImportHook register_{"rstrtmgr.dll", "RmRegisterResources", reinterpret_cast<const void*>(&RegisterResources)};
    ImportHook list_{"rstrtmgr.dll", "RmGetList", reinterpret_cast<const void*>(&GetList)};
    ImportHook end_{"rstrtmgr.dll", "RmEndSession", reinterpret_cast<const void*>(&EndSession)};
};

// Every handle that the process and token opens gave (Wine's GetProcessHandleCount answers 0),
// and those of the process handles that a program started meanwhile would inherit, as the handle
// says right after the call.
std::vector<HANDLE> g_opened, g_inheritable;
const ImportHook* g_openProcessHook = nullptr;
const ImportHook* g_openTokenHook = nullptr;

HANDLE WINAPI RecordingOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
    const HANDLE process = g_openProcessHook->original<HANDLE(WINAPI*)(DWORD, BOOL, DWORD)>()(access, inherit, pid);
    DWORD flags = 0;
    if (process) g_opened.push_back(process);
    if (process && ::GetHandleInformation(process, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0)
        g_inheritable.push_back(process);
    return process;
}

BOOL WINAPI RecordingOpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    const BOOL opened = g_openTokenHook->original<BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*)>()(process, access, token);
    if (opened) g_opened.push_back(*token);
    return opened;
}

bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST_F(RestartManagerInProcess, TheQueryClosesEveryHandleItOpens) {
    // Three entries of this very process: each is opened twice, for its times and its image.
    const RM_PROCESS_INFO self = Entry(::GetCurrentProcessId(), L"self", RmMainWindow, OwnStartTime());
    g_rm.lists = {{ERROR_SUCCESS, 0, {self, self, self}}};
    const std::u16string file = ThisProgram();
    g_opened.clear();
    g_inheritable.clear();
    const ImportHook openProcess("kernel32.dll", "OpenProcess", reinterpret_cast<const void*>(&RecordingOpenProcess));
    const ImportHook openToken("advapi32.dll", "OpenProcessToken", reinterpret_cast<const void*>(&RecordingOpenProcessToken));
    g_openProcessHook = &openProcess;
    g_openTokenHook = &openToken;
    ASSERT_TRUE(openProcess.installed());
    ASSERT_TRUE(openToken.installed());

    const filelock::LockReport report = filelock::QueryLocks(file);
    ASSERT_TRUE(report.ok);
    ASSERT_EQ(report.holders.size(), 3u);
    for (const filelock::LockHolder& holder : report.holders) {
        EXPECT_TRUE(holder.startTimeKnown);
        EXPECT_FALSE(holder.pidReused);
        EXPECT_EQ(holder.executable, file);
    }
    EXPECT_EQ(g_opened.size(), 7u);  // the token for the elevation test, and six process handles
    for (HANDLE handle : g_opened) EXPECT_FALSE(IsOpen(handle)) << "left open: " << handle;
    EXPECT_TRUE(g_inheritable.empty()) << "a process handle that a started program inherits";
}

TEST_F(RestartManagerInProcess, TheListWrapperCopiesTheEntriesBackWithMoreData) {
    // More than the cap, and only two entries filled: all Windows documents for that answer.
    const uint64_t start = 0x01DB1234567890ABULL;
    g_rm.lists = {{ERROR_MORE_DATA, 5000,
                   {Entry(4000000, L"Budget Editor", RmService, start), Entry(4000004, L"Viewer", RmConsole, 0)}}};
    std::vector<platform::RmProcessInfo> buffer(16);
    uint32_t needed = 16, filled = 16, reasons = 99;
    EXPECT_EQ(platform::RmGetList(Session, &needed, &filled, buffer.data(), &reasons), ERROR_MORE_DATA);
    EXPECT_EQ(needed, 5000u);
    EXPECT_EQ(filled, 2u);
    EXPECT_EQ(reasons, 0u);
    EXPECT_EQ(buffer[0].process.processId, 4000000u);
    EXPECT_EQ(buffer[0].process.processStartTime.lowDateTime, static_cast<uint32_t>(start));
    EXPECT_EQ(buffer[0].process.processStartTime.highDateTime, static_cast<uint32_t>(start >> 32));
    EXPECT_EQ(std::u16string(buffer[0].appName), u"Budget Editor");
    EXPECT_EQ(buffer[0].applicationType, static_cast<uint32_t>(RmService));
    EXPECT_EQ(buffer[1].process.processId, 4000004u);
    EXPECT_EQ(std::u16string(buffer[1].appName), u"Viewer");
    EXPECT_EQ(buffer[2].process.processId, 0u);

    // Six such answers: the query keeps what the last one filled, and no zero-filled entry.
    g_rm.next = 0;
    const filelock::LockReport report = filelock::QueryLocks(ThisProgram());
    ASSERT_TRUE(report.ok);
    EXPECT_TRUE(report.truncated);
    ASSERT_EQ(report.holders.size(), 2u);
    EXPECT_EQ(report.holders[0].pid, 4000000u);
    EXPECT_EQ(report.holders[0].displayName, u"Budget Editor");
    EXPECT_EQ(report.holders[1].typeLabel, u"Console application");
    EXPECT_EQ(g_rm.next, static_cast<size_t>(filelock::MaxListAttempts));
}

std::wstring g_commandLine;
LPWSTR WINAPI ScriptedCommandLine() { return g_commandLine.data(); }

// SetProcessDpiAwarenessContext is looked up when it is called (Windows 10 1703 brought it), so
// its calls are seen through the lookup. Wine 8 refuses the V2 context, so the awareness that the
// process ends up with cannot tell whether the call was made: the call itself is recorded.
struct DpiRecord {
    int calls = 0;
    DPI_AWARENESS_CONTEXT context = nullptr;
    bool beforeApartment = false;
};
DpiRecord g_dpi;
const ImportHook* g_lookupHook = nullptr;
BOOL(WINAPI* g_systemSetDpi)(DPI_AWARENESS_CONTEXT) = nullptr;

BOOL WINAPI RecordingSetDpi(DPI_AWARENESS_CONTEXT context) {
    ++g_dpi.calls;
    g_dpi.context = context;
    g_dpi.beforeApartment = CurrentApartment().none();
    return g_systemSetDpi(context);
}

FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC found = g_lookupHook->original<FARPROC(WINAPI*)(HMODULE, LPCSTR)>()(module, name);
    if (found == nullptr || reinterpret_cast<uintptr_t>(name) <= 0xFFFF ||
        ::lstrcmpA(name, "SetProcessDpiAwarenessContext") != 0)
        return found;
    g_systemSetDpi = reinterpret_cast<BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT)>(reinterpret_cast<void (*)()>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordingSetDpi));
}

// The whole run, from the process settings to the exit code, on a file that nobody holds.
TEST_F(RestartManagerInProcess, RunControlAsksForPerMonitorAwarenessAndQueriesInAnApartmentThatItLeaves) {
    ASSERT_TRUE(CurrentApartment().none()) << "this thread entered an apartment before the test";
    g_commandLine = L"control.exe --input \"" + std::wstring(as_wcstr(ThisProgram().c_str())) + L"\"";
    const ImportHook commandLine("kernel32.dll", "GetCommandLineW", reinterpret_cast<const void*>(&ScriptedCommandLine));
    g_dpi = DpiRecord{};
    const ImportHook lookup("kernel32.dll", "GetProcAddress", reinterpret_cast<const void*>(&RecordingGetProcAddress));
    g_lookupHook = &lookup;
    ASSERT_TRUE(commandLine.installed());
    ASSERT_TRUE(lookup.installed());
    ::SetEnvironmentVariableW(L"TARVIK_TEST_NO_UI", L"1");
    EXPECT_EQ(RunControl(), 0);
    ::SetEnvironmentVariableW(L"TARVIK_TEST_NO_UI", nullptr);

    EXPECT_EQ(g_dpi.calls, 1);
    EXPECT_EQ(g_dpi.context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    EXPECT_TRUE(g_dpi.beforeApartment);
    EXPECT_EQ(g_rm.started, 1);
    EXPECT_TRUE(g_rm.apartment.single()) << std::hex << g_rm.apartment.result << " " << g_rm.apartment.type;
    const Apartment after = CurrentApartment();
    EXPECT_TRUE(after.none()) << "the apartment was not left: " << std::hex << after.result;
}

// The shell request of the elevated start as the shell gets it, made on the launch thread.
struct ShellRecord {
    int calls = 0;
    DWORD size = 0;
    ULONG mask = 0;
    std::wstring verb, file, parameters, directory;
    bool hasDirectory = false;
    int show = -1;
    HWND window = nullptr;
    Apartment apartment;
    BOOL result = FALSE;
    HANDLE process = nullptr;
    DWORD processId = 0;
};
ShellRecord g_shell;
const ImportHook* g_shellHook = nullptr;

std::wstring Text(LPCWSTR text) { return text ? text : L"(null)"; }

BOOL WINAPI RecordingShellExecuteExW(SHELLEXECUTEINFOW* info) {
    ShellRecord& r = g_shell;
    ++r.calls;
    r.size = info->cbSize;
    r.mask = info->fMask;
    r.verb = Text(info->lpVerb);
    r.file = Text(info->lpFile);
    r.parameters = Text(info->lpParameters);
    r.directory = Text(info->lpDirectory);
    r.show = info->nShow;
    r.window = info->hwnd;
    r.apartment = CurrentApartment();
    r.result = g_shellHook->original<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>()(info);
    r.process = info->hProcess;
    r.processId = r.process ? ::GetProcessId(r.process) : 0;
    return r.result;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A new folder under the system's temporary one for the copy that an elevated start launches
// (this program, which writes its arguments there and ends); removed once the copy has written,
// which Finish waits for.
class CopyFolder {
public:
    CopyFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, base);
        path_ = std::wstring(base) + L"control-shell-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64());
        made_ = ::CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
    }
    bool made() const { return made_; }
    const std::wstring& path() const { return path_; }
    std::u16string u16path() const { return std::u16string(as_u16cstr(path_.c_str())); }
    // Whether the copy wrote its arguments; the folder is removed then.
    bool Finish() {
        const std::wstring report = path_ + L"\\argv.bin";
        for (int i = 0; i < 1200 && !Exists(report); ++i) ::Sleep(50);
        const bool written = Exists(report);
        ::DeleteFileW(report.c_str());
        for (int i = 0; i < 100 && !::RemoveDirectoryW(path_.c_str()); ++i) ::Sleep(50);
        return written;
    }

private:
    std::wstring path_;
    bool made_ = false;
};

TEST(ShellRequest, TheElevatedStartAsksToRunAsAndForTheProcessBeforeItReturns) {
    CopyFolder folder;
    ASSERT_TRUE(folder.made());
    const std::wstring& dir = folder.path();
    g_shell = ShellRecord{};
    const ImportHook hook("shell32.dll", "ShellExecuteExW", reinterpret_cast<const void*>(&RecordingShellExecuteExW));
    ASSERT_TRUE(hook.installed());
    g_shellHook = &hook;

    // The copy is this program, which writes its arguments in its working directory and ends.
    const std::u16string program = ThisProgram();
    const auto outcome = WinProc::LaunchElevated(program, {u"--report-argv", u"shell request"}, folder.u16path(), 90000);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(g_shell.calls, 1);
    EXPECT_EQ(g_shell.size, sizeof(SHELLEXECUTEINFOW));
    EXPECT_EQ(g_shell.mask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
    EXPECT_EQ(g_shell.verb, L"runas");
    EXPECT_EQ(g_shell.file, as_wcstr(program.c_str()));
    EXPECT_EQ(g_shell.parameters, L"\"--report-argv\" \"shell request\"");
    EXPECT_EQ(g_shell.directory, dir);
    EXPECT_EQ(g_shell.show, SW_SHOWNORMAL);
    EXPECT_EQ(g_shell.window, nullptr);
    EXPECT_TRUE(g_shell.apartment.single()) << "the launch thread's apartment: " << std::hex << g_shell.apartment.result;
    EXPECT_TRUE(g_shell.result);
    EXPECT_NE(g_shell.process, nullptr) << "the shell gave no process handle";
    // Closed before the start returned (the copy is not waited for): that value names no handle
    // of the copy any more (another object may have been given it since).
    EXPECT_FALSE(IsOpen(g_shell.process) && ::GetProcessId(g_shell.process) == g_shell.processId)
        << "the copy's process handle was left open";

    // The copy has started and works in the folder: wait for its word before removing it.
    EXPECT_TRUE(folder.Finish());
}

// The handshake of the elevated start, as CreateEventW made it: a duplicate of each event that
// this program's code created during the start.
std::vector<HANDLE> g_events;
const ImportHook* g_eventHook = nullptr;

HANDLE WINAPI RecordingCreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    const HANDLE event = g_eventHook->original<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)>()(
        security, manualReset, initialState, name);
    HANDLE duplicate = nullptr;
    if (event && ::DuplicateHandle(::GetCurrentProcess(), event, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS))
        g_events.push_back(duplicate);
    return event;
}

// The launch thread sets the handshake once, and it stays set: the start's own wait does not
// take it away from a later one (an automatic-reset event would be reset by that wait). Two waits
// of the test's after the start's own both find it set.
TEST(ShellRequest, TheHandshakeStaysSetForEveryWait) {
    CopyFolder folder;
    ASSERT_TRUE(folder.made());
    g_events.clear();
    const ImportHook hook("kernel32.dll", "CreateEventW", reinterpret_cast<const void*>(&RecordingCreateEventW));
    ASSERT_TRUE(hook.installed());
    g_eventHook = &hook;
    const auto outcome = WinProc::LaunchElevated(ThisProgram(), {u"--report-argv", u"handshake"}, folder.u16path(), 90000);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(g_events.empty()) << "no event made";
    for (HANDLE event : g_events) {
        EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the first wait after the start's";
        EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the second";
        ::CloseHandle(event);
    }
    EXPECT_TRUE(folder.Finish());
}

DWORD WINAPI AlteredVolume(LPCWSTR) {
    ::SetLastError(ERROR_FILE_INVALID);
    return INVALID_FILE_ATTRIBUTES;
}

// Windows answers ERROR_FILE_INVALID for a volume that was altered; the control's checks take
// that code for a path that names another file than the reported one.
TEST(FileAttributes, AnAlteredVolumeIsNoFileRatherThanAnotherOne) {
    const std::u16string file = ThisProgram();
    const ImportHook hook("kernel32.dll", "GetFileAttributesW", reinterpret_cast<const void*>(&AlteredVolume));
    ASSERT_TRUE(hook.installed());
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::GetFileAttributesW(file.c_str()), platform::InvalidFileAttributes);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const filelock::KillResult shutdown = filelock::ShutdownHolders(file);
    EXPECT_EQ(shutdown.exitCode, 6);
    EXPECT_EQ(shutdown.message, u"the selection is not an existing regular file: " + file);
}

// The report's start time in the time zone of the process. test_platform_win32.py runs this with
// TZ set and the expected text worked out on its own (Python's zoneinfo); run otherwise, it skips.
TEST(LocalTime, AReportShowsTheStartTimeInTheLocalTimeZone) {
    const char* start = std::getenv("CONTROL_TEST_START_FILETIME");
    const char* expected = std::getenv("CONTROL_TEST_START_LOCAL");
    if (start == nullptr || expected == nullptr) GTEST_SKIP() << "no time zone case given";
    filelock::LockReport report;
    report.ok = true;
    report.exitCode = 0;
    report.path = u"C:\\data\\report.docx";
    report.elevated = true;
    filelock::LockHolder holder;
    holder.typeLabel = u"Application";
    holder.displayName = u"Editor";
    holder.pid = 4000000;
    holder.startTimeKnown = true;
    holder.startTime = std::strtoull(start, nullptr, 10);
    report.holders = {holder};
    const std::u16string text = filelock::BuildReportText(report);
    const std::string wanted = std::string("   Started: ") + expected + "\r\n";
    EXPECT_NE(text.find(std::u16string(wanted.begin(), wanted.end())), std::u16string::npos)
        << std::string(text.begin(), text.end());
}

}  // namespace
