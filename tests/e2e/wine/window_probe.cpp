// Reads a window of another program for the Wine tests: finds the top-level window with the
// given title, prints it and every child (class, control id, enabled, visible, text) one per line,
// and with "close" asks it to close as its title-bar close button does.
//
// Usage: window_probe TITLE [close]. Output (UTF-8, CR and LF in texts written as \r and \n):
//   window|<title>
//   <class>|<id>|<enabled 0/1>|<visible 0/1>|<text>
// Exit code 0 when the window was found, 1 when there is none, 2 on a usage error.
#include "platform/win32/windows_support.h"

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    std::string escaped;
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                              nullptr, nullptr);
    for (char c : bytes) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped += c;
    }
    return escaped;
}

std::wstring TextOf(HWND window) {
    // WM_GETTEXT, not GetWindowTextW: the latter does not ask windows of other processes.
    const LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    wchar_t className[256] = {};
    ::GetClassNameW(child, className, 256);
    std::printf("%s|%d|%d|%d|%s\n", Utf8(className).c_str(), ::GetDlgCtrlID(child), ::IsWindowEnabled(child) ? 1 : 0,
                ::IsWindowVisible(child) ? 1 : 0, Utf8(TextOf(child)).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) return 2;
    const bool close = argc == 3 && std::wstring(argv[2]) == L"close";
    if (argc == 3 && !close) return 2;
    HWND window = ::FindWindowW(nullptr, argv[1]);
    if (window == nullptr) return 1;
    std::printf("window|%s\n", Utf8(TextOf(window)).c_str());
    ::EnumChildWindows(window, &PrintChild, 0);
    std::fflush(stdout);
    if (close) ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
}
