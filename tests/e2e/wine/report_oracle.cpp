// The two sides of the report comparison in the Wine tests, as a Windows program so that its
// start times go through the same local-time conversion, under the same Wine time zone, as
// control.exe's:
//   report_oracle text FILE       writes BuildReportText of the report that FILE describes to
//                                 standard output, as UTF-8 (CR LF kept)
//   report_oracle hold FILE MS    a process to be reported: writes its own identifier, creation
//                                 time and image path to FILE, then lives for MS milliseconds
//
// The description (UTF-8) has one "key value" a line; "holder" starts the next holder:
//   path TEXT | elevated 0/1 | truncated 0/1
//   holder | type TEXT | name TEXT | pid N | start FILETIME | exe TEXT | reused 1
// "start" and "exe" also make the start time and the executable known.
// The hold file: "pid=N", "start=FILETIME" and "image=PATH" lines (UTF-8), written whole.
// Exit code 0 when done, 1 when a file cannot be read or written, 2 on a usage or format error.
#include "platform/win32/windows_support.h"

#include <cwchar>
#include <string>
#include <vector>

#include "app/records.h"
#include "filelock/report_text.h"

namespace {

std::wstring Wide(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    return bytes;
}

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    ::CloseHandle(file);
    return true;
}

bool WriteAll(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool Number(const std::wstring& text, uint64_t& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstoull(text.c_str(), &end, 10);
    return *end == L'\0';
}

int Text(const std::wstring& path) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return 1;
    const std::wstring text = Wide(bytes);
    filelock::LockReport report;
    report.ok = true;
    report.exitCode = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.empty()) continue;
        const size_t space = line.find(L' ');
        const std::wstring key = line.substr(0, space);
        const std::wstring value = space == std::wstring::npos ? L"" : line.substr(space + 1);
        uint64_t number = 0;
        filelock::LockHolder* holder = report.holders.empty() ? nullptr : &report.holders.back();
        if (key == L"path") report.path = U16(value);
        else if (key == L"elevated") report.elevated = value == L"1";
        else if (key == L"truncated") report.truncated = value == L"1";
        else if (key == L"holder") report.holders.emplace_back();
        else if (holder == nullptr) return 2;
        else if (key == L"type") holder->typeLabel = U16(value);
        else if (key == L"name") holder->displayName = U16(value);
        else if (key == L"pid" && Number(value, number)) holder->pid = static_cast<uint32_t>(number);
        else if (key == L"start" && Number(value, number)) {
            holder->startTime = number;
            holder->startTimeKnown = true;
        } else if (key == L"exe") {
            holder->executable = U16(value);
            holder->executableKnown = true;
        } else if (key == L"reused") holder->pidReused = value == L"1";
        else return 2;
    }
    const std::u16string reportText = filelock::BuildReportText(report);
    const std::string out = Utf8(std::wstring(reportText.begin(), reportText.end()));
    return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), out) ? 0 : 1;
}

int Hold(const std::wstring& path, const std::wstring& lifetime) {
    uint64_t ms = 0;
    if (!Number(lifetime, ms) || ms > 0xFFFFFFFEULL) return 2;
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 1;
    std::wstring image(32768, L'\0');
    image.resize(::GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size())));
    const uint64_t start = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    const std::string info = "pid=" + std::to_string(::GetCurrentProcessId()) + "\nstart=" + std::to_string(start) +
                             "\nimage=" + Utf8(image) + "\n";
    // Written beside and renamed, so that a reader never sees half of it.
    const std::wstring partial = path + L".partial";
    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const bool written = WriteAll(file, info);
    ::CloseHandle(file);
    if (!written || !::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    ::Sleep(static_cast<DWORD>(ms));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == L"text") return Text(args[1]);
    if (args.size() == 3 && args[0] == L"hold") return Hold(args[1], args[2]);
    return 2;
}
