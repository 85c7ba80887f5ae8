// Windows: a Restart Manager of our own, loaded as rstrtmgr.dll from beside control.exe in the
// Wine tests. Wine's own reports nobody; this one answers the five calls that the control makes as
// a script chooses, and logs every call with its arguments.
//
// CONTROL_RM_SCRIPT names the script (UTF-8, one answer a line, "#" starts a comment line):
//   start RESULT                                 RmStartSession
//   register RESULT                              RmRegisterResources
//   list RESULT [needed=N] [reasons=N]           RmGetList, its entries on the lines after it:
//   entry pid=N [start=FILETIME] [type=N] [name=TEXT]    (name= takes the rest of the line)
//   shutdown RESULT                              RmShutdown
// The answers of one kind are given in turn; the last one stands for every later call, and a kind
// with none answers 0 (a list: of nobody). A list answer of 0 or 234 fills as many of its entries
// as the caller's buffer holds, and the filled count says how many; "needed" defaults to the
// number of entries. A call on a handle that is no open session answers 6 (ERROR_INVALID_HANDLE)
// and uses no answer. A script that cannot be read makes every call answer 13 (ERROR_INVALID_DATA).
//
// CONTROL_RM_LOG names the log: one JSON object a line, appended; first {"call":"load",...} with
// the path this DLL was loaded from, then one line per call, with its arguments and its answer.
#include "platform/win32/windows_support.h"

#include <restartmanager.h>

#include <cwchar>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/wine/json_text.h"

namespace {

using testtools::JsonString;

// One process that a list answer reports. A script line that leaves out start, type or name keeps
// the default here; a pid has no usable default, so ParseLine refuses an entry without one.
struct Entry {
    DWORD pid = 0;
    // A FILETIME as one 64-bit number, which RmGetList splits into its halves: 4294967298 becomes
    // high 1, low 2.
    ULONGLONG startTime = 0;
    DWORD type = RmUnknownApp;
    std::wstring name;
};

// One scripted answer of RmGetList. ParseLine adds it when it meets a "list" line and then appends
// the entry lines that follow to it.
struct ListAnswer {
    DWORD result = ERROR_SUCCESS;
    // Tells "needed=0" apart from no "needed=" at all; while false, RmGetList reports the number
    // of entries instead.
    bool neededGiven = false;
    UINT needed = 0;
    DWORD reasons = 0;
    std::vector<Entry> entries;
};

// One kind's answers, given in turn; the last one repeats.
template <typename T>
struct Answers {
    std::vector<T> given;
    size_t next = 0;
    T Take(const T& fallback) {
        if (given.empty()) return fallback;
        // The index is held at the last element, and next stops at the size. With two answers A
        // and B, next runs 0, 1, 2, 2 and the calls get A, B, B.
        const T& answer = given[next < given.size() ? next : given.size() - 1];
        if (next < given.size()) ++next;
        return answer;
    }
};

// All that the exported calls share. They reach it with stateMutex held; the helpers rely on that
// and take no lock themselves.
struct State {
    bool loaded = false;
    // Empty while the script is good. Once it holds a reason, no scripted answer is taken any
    // more.
    std::wstring scriptError;
    Answers<DWORD> starts, registers, shutdowns;
    Answers<ListAnswer> lists;
    // Starts at 1, so the first handles differ from the session 0 that the log shows for a failed
    // start.
    DWORD nextSession = 1;
    std::set<DWORD> openSessions;
};

// Held for the whole of each exported call, logging included, so the answers are handed out and
// the log lines written in one order even when several threads call. It is not recursive: a helper
// that locked it again would break the call.
std::mutex stateMutex;
State state;

// The value of an environment variable, or an empty string when it is unset, so unset and empty
// look the same to callers. The buffer has room for the longest value Windows allows. The call
// returns 0 on failure and the needed size when the buffer is too small; both end as an empty
// string.
std::wstring Environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

// Opens and closes the log for each line. A missing path or a file that cannot be opened is passed
// over silently, so logging never changes what a call answers.
void Log(const std::string& line) {
    const std::wstring path = Environment(L"CONTROL_RM_LOG");
    if (path.empty()) return;
    // With append access alone, each write goes to the end of the file, whatever is there already;
    // sharing for writing lets another process have the log open too.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // The newline is joined on first, so that the line and its end go out in a single write.
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string Number(ULONGLONG value) { return std::to_string(value); }

// Decimal digits only: no sign, space or "0x". Twenty characters is the length of the largest
// 64-bit value. When it returns false, value may already hold a part of the number.
bool ParseNumber(const std::wstring& text, ULONGLONG& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        const ULONGLONG digit = static_cast<ULONGLONG>(c - L'0');
        // Tests before multiplying, as the product could wrap round. With value
        // 1844674407370955161, the digit 5 passes (the limit is that same number) and gives the
        // maximum, while the digit 6 lowers the limit by one and is refused.
        if (value > (~0ULL - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// As ParseNumber, but limited to 32 bits: 4294967295 passes, 4294967296 does not. On failure value
// is left as it was.
bool ParseDword(const std::wstring& text, DWORD& value) {
    ULONGLONG wide = 0;
    if (!ParseNumber(text, wide) || wide > 0xFFFFFFFFULL) return false;
    value = static_cast<DWORD>(wide);
    return true;
}

// Splits at spaces only, so a tab stays part of its word. Runs of spaces, also at either end, give
// no empty words: "  list  0 " gives "list" and "0".
std::vector<std::wstring> Words(const std::wstring& line) {
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == L' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != L' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// One line of the script into the state; false with a reason when it makes no sense.
bool ParseLine(const std::wstring& line, std::wstring& error) {
    // Only the very first character makes a comment; a "#" after a space is parsed as an ordinary
    // line and refused.
    if (line.empty() || line[0] == L'#') return true;
    if (line.compare(0, 6, L"entry ") == 0) {
        // An entry belongs to the latest list, so there has to be one before back() is used below.
        if (state.lists.given.empty()) {
            error = L"an entry before any list";
            return false;
        }
        Entry entry;
        std::wstring rest = line.substr(6);
        // The name is cut off before the rest is split into words, which keeps its spaces. "pid=7
        // name=My App type=2" therefore gives the name "My App type=2" and leaves the type at its
        // default.
        const size_t namePos = rest.find(L"name=");
        if (namePos != std::wstring::npos) {
            entry.name = rest.substr(namePos + 5);
            rest.resize(namePos);
        }
        bool hasPid = false;
        for (const std::wstring& word : Words(rest)) {
            const size_t eq = word.find(L'=');
            // A word without "=" becomes a key with an empty value, which the number parsers
            // refuse, so a bare "pid" ends as a bad field.
            const std::wstring key = word.substr(0, eq), value = eq == std::wstring::npos ? L"" : word.substr(eq + 1);
            bool ok = false;
            if (key == L"pid") ok = hasPid = ParseDword(value, entry.pid);
            else if (key == L"start") ok = ParseNumber(value, entry.startTime);
            else if (key == L"type") ok = ParseDword(value, entry.type);
            if (!ok) {
                error = L"bad entry field: " + word;
                return false;
            }
        }
        if (!hasPid) {
            error = L"an entry without pid=";
            return false;
        }
        state.lists.given.back().entries.push_back(entry);
        return true;
    }
    const std::vector<std::wstring> words = Words(line);
    DWORD result = 0;
    if (words.size() < 2 || !ParseDword(words[1], result)) {
        error = L"expected a kind and a result";
        return false;
    }
    if (words[0] == L"list") {
        ListAnswer list;
        list.result = result;
        for (size_t i = 2; i < words.size(); ++i) {
            const std::wstring& word = words[i];
            bool ok = false;
            if (word.compare(0, 7, L"needed=") == 0) {
                DWORD needed = 0;
                // neededGiven is set by the same parse that decides whether the field is good, so
                // it is true only with a valid number behind it.
                ok = list.neededGiven = ParseDword(word.substr(7), needed);
                list.needed = needed;
            } else if (word.compare(0, 8, L"reasons=") == 0) {
                ok = ParseDword(word.substr(8), list.reasons);
            }
            if (!ok) {
                error = L"bad list field: " + word;
                return false;
            }
        }
        state.lists.given.push_back(list);
        return true;
    }
    if (words.size() != 2) {
        error = L"extra words";
        return false;
    }
    if (words[0] == L"start") state.starts.given.push_back(result);
    else if (words[0] == L"register") state.registers.given.push_back(result);
    else if (words[0] == L"shutdown") state.shutdowns.given.push_back(result);
    else {
        error = L"unknown kind: " + words[0];
        return false;
    }
    return true;
}

// Returns the script as UTF-16. An empty result may mean an empty file or a failure; only error
// tells which.
std::wstring ReadScript(const std::wstring& path, std::wstring& error) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = L"cannot open the script";
        return {};
    }
    // The bytes are gathered whole before they are converted, because a chunk may end in the
    // middle of a multi-byte character.
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    ::CloseHandle(file);
    // An empty script is valid and holds no answers. It must leave here, since the conversion
    // fails on a length of 0 and would be taken for bad UTF-8.
    if (bytes.empty()) return {};
    // This first pass checks the encoding and measures; the second one fills a string of exactly
    // that size. The length is passed explicitly, so no terminator is counted.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) {
        error = L"the script is not UTF-8";
        return {};
    }
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// On the first call: the load line, then the script.
void Load() {
    if (state.loaded) return;
    // Set before the work, so a script that fails is not read again on the next call.
    state.loaded = true;
    // The module is found from the address of a function inside it, which gives this DLL and not
    // the program that loaded it. The reference count is left alone, so there is nothing to
    // release.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&Load), &self);
    std::wstring module(32768, L'\0');
    module.resize(::GetModuleFileNameW(self, module.data(), static_cast<DWORD>(module.size())));
    Log("{\"call\":\"load\",\"module\":" + JsonString(module) + "}");

    const std::wstring path = Environment(L"CONTROL_RM_SCRIPT");
    if (path.empty()) return;
    std::wstring error;
    const std::wstring text = ReadScript(path, error);
    size_t lineNumber = 0;
    // Stops at the first error. A last line without a newline is still read: end becomes the size,
    // and start then passes it. A final newline adds no extra line.
    for (size_t start = 0; error.empty() && start < text.size();) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        // Without this, a script with CRLF line ends would fail, as "0\r" is no number.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        ++lineNumber;
        if (!ParseLine(line, error)) error = L"line " + std::to_wstring(lineNumber) + L": " + error;
        start = end + 1;
    }
    if (!error.empty()) {
        state.scriptError = error;
        Log("{\"call\":\"script\",\"error\":" + JsonString(error) + "}");
    }
}

bool IsOpen(DWORD session) { return state.openSessions.count(session) != 0; }

// Logs whether a pointer was given, not its address, which can differ from run to run.
std::string Pointer(const void* p) { return p ? "true" : "false"; }

template <typename T>
std::string Optional(const T* p) {
    return p ? Number(*p) : "null";
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI RmStartSession(DWORD* pSessionHandle, DWORD dwSessionFlags,
                                                  WCHAR strSessionKey[]) {
    std::lock_guard<std::mutex> lock(stateMutex);
    Load();
    DWORD result = state.scriptError.empty() ? state.starts.Take(ERROR_SUCCESS) : ERROR_INVALID_DATA;
    // Checked after the answer was taken, so a call without a handle pointer still uses one up. A
    // scripted error is kept as it is.
    if (result == ERROR_SUCCESS && pSessionHandle == nullptr) result = ERROR_INVALID_PARAMETER;
    DWORD session = 0;
    if (result == ERROR_SUCCESS) {
        session = state.nextSession++;
        state.openSessions.insert(session);
        *pSessionHandle = session;
        if (strSessionKey) {
            // 32 hexadecimal digits and the terminator, as the system's keys are.
            for (size_t i = 0; i < CCH_RM_SESSION_KEY; ++i) strSessionKey[i] = L'0';
            DWORD rest = session;
            // Writes the session number from the right, four bits a digit, over the zeros: session
            // 26 (0x1a) puts "a" in the last place and "1" before it. A DWORD has at most eight
            // such digits, so i stays inside the key.
            for (size_t i = CCH_RM_SESSION_KEY - 1; rest != 0; --i, rest >>= 4) strSessionKey[i] = L"0123456789abcdef"[rest & 0xF];
            strSessionKey[CCH_RM_SESSION_KEY] = L'\0';
        }
    }
    Log("{\"call\":\"RmStartSession\",\"flags\":" + Number(dwSessionFlags) + ",\"key\":" + Pointer(strSessionKey) +
        ",\"result\":" + Number(result) + ",\"session\":" + Number(session) + "}");
    return result;
}

__declspec(dllexport) DWORD WINAPI RmRegisterResources(DWORD dwSessionHandle, UINT nFiles, LPCWSTR rgsFileNames[],
                                                       UINT nApplications, RM_UNIQUE_PROCESS rgApplications[],
                                                       UINT nServices, LPCWSTR rgsServiceNames[]) {
    std::lock_guard<std::mutex> lock(stateMutex);
    Load();
    std::string files = "[";
    // A null array gives an empty list, while fileCount still logs the number the caller passed.
    // The names are logged even when the call is refused.
    for (UINT i = 0; rgsFileNames && i < nFiles; ++i) {
        if (i) files += ",";
        files += rgsFileNames[i] ? JsonString(rgsFileNames[i], std::wcslen(rgsFileNames[i])) : "null";
    }
    files += "]";
    DWORD result = ERROR_INVALID_HANDLE;
    if (!state.scriptError.empty()) result = ERROR_INVALID_DATA;
    else if (IsOpen(dwSessionHandle)) result = state.registers.Take(ERROR_SUCCESS);
    Log("{\"call\":\"RmRegisterResources\",\"session\":" + Number(dwSessionHandle) + ",\"fileCount\":" +
        Number(nFiles) + ",\"files\":" + files + ",\"applicationCount\":" + Number(nApplications) +
        ",\"applications\":" + Pointer(rgApplications) + ",\"serviceCount\":" + Number(nServices) +
        ",\"services\":" + Pointer(rgsServiceNames) + ",\"result\":" + Number(result) + "}");
    return result;
}

__declspec(dllexport) DWORD WINAPI RmGetList(DWORD dwSessionHandle, UINT* pnProcInfoNeeded, UINT* pnProcInfo,
                                             RM_PROCESS_INFO rgAffectedApps[], LPDWORD lpdwRebootReasons) {
    std::lock_guard<std::mutex> lock(stateMutex);
    Load();
    // The caller's counts are put into the line now, because the same variables are overwritten
    // below; their new values are added at the end as neededOut and filledOut.
    std::string line = "{\"call\":\"RmGetList\",\"session\":" + Number(dwSessionHandle) +
                       ",\"needed\":" + Optional(pnProcInfoNeeded) + ",\"filled\":" + Optional(pnProcInfo) +
                       ",\"buffer\":" + Pointer(rgAffectedApps) + ",\"reasons\":" + Pointer(lpdwRebootReasons);
    DWORD result = ERROR_INVALID_HANDLE;
    if (!state.scriptError.empty()) {
        result = ERROR_INVALID_DATA;
    } else if (IsOpen(dwSessionHandle)) {
        // Taken before the pointers are checked, so a call with a null one still uses up an
        // answer. With any result other than 0 or 234 the caller's variables stay untouched.
        const ListAnswer answer = state.lists.Take(ListAnswer{});
        result = answer.result;
        if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
            if (pnProcInfoNeeded == nullptr || pnProcInfo == nullptr || lpdwRebootReasons == nullptr) {
                result = ERROR_INVALID_PARAMETER;
            } else {
                // A null buffer counts as no room, whatever count came with it, so the loop stops
                // before writing. With three entries and room for two, filled is 2 and needed 3 by
                // default; the result stays the scripted one and does not follow from the room.
                const UINT capacity = rgAffectedApps ? *pnProcInfo : 0;
                UINT filled = 0;
                for (const Entry& entry : answer.entries) {
                    if (filled == capacity) break;
                    RM_PROCESS_INFO& info = rgAffectedApps[filled++];
                    // Clears what the caller left in the element. It also ends the name, since the
                    // copy below writes no terminator and cuts longer names at the limit.
                    info = RM_PROCESS_INFO{};
                    info.Process.dwProcessId = entry.pid;
                    info.Process.ProcessStartTime.dwLowDateTime = static_cast<DWORD>(entry.startTime);
                    info.Process.ProcessStartTime.dwHighDateTime = static_cast<DWORD>(entry.startTime >> 32);
                    entry.name.copy(info.strAppName, CCH_RM_MAX_APP_NAME);
                    // Passed on unchecked, so a script can also report a number that is no known
                    // application type.
                    info.ApplicationType = static_cast<RM_APP_TYPE>(entry.type);
                    info.AppStatus = RmStatusRunning;
                    info.TSSessionId = 1;
                }
                *pnProcInfoNeeded = answer.neededGiven ? answer.needed : static_cast<UINT>(answer.entries.size());
                *pnProcInfo = filled;
                *lpdwRebootReasons = answer.reasons;
            }
        }
    }
    line += ",\"result\":" + Number(result) + ",\"neededOut\":" + Optional(pnProcInfoNeeded) +
            ",\"filledOut\":" + Optional(pnProcInfo) + ",\"reasonsOut\":" + Optional(lpdwRebootReasons) + "}";
    Log(line);
    return result;
}

__declspec(dllexport) DWORD WINAPI RmShutdown(DWORD dwSessionHandle, ULONG lActionFlags,
                                              RM_WRITE_STATUS_CALLBACK fnStatus) {
    std::lock_guard<std::mutex> lock(stateMutex);
    Load();
    // A shutdown is only answered and logged here: no process is ended and fnStatus is never
    // called.
    DWORD result = ERROR_INVALID_HANDLE;
    if (!state.scriptError.empty()) result = ERROR_INVALID_DATA;
    else if (IsOpen(dwSessionHandle)) result = state.shutdowns.Take(ERROR_SUCCESS);
    Log("{\"call\":\"RmShutdown\",\"session\":" + Number(dwSessionHandle) + ",\"flags\":" + Number(lActionFlags) +
        ",\"callback\":" + Pointer(reinterpret_cast<const void*>(fnStatus)) + ",\"result\":" + Number(result) + "}");
    return result;
}

__declspec(dllexport) DWORD WINAPI RmEndSession(DWORD dwSessionHandle) {
    std::lock_guard<std::mutex> lock(stateMutex);
    Load();
    // Ending a session takes no scripted answer. erase reports whether the handle was open, so
    // ending it twice gives success and then ERROR_INVALID_HANDLE, and later calls on it are
    // refused as well.
    const DWORD result = state.openSessions.erase(dwSessionHandle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    Log("{\"call\":\"RmEndSession\",\"session\":" + Number(dwSessionHandle) + ",\"result\":" + Number(result) + "}");
    return result;
}

}  // extern "C"
