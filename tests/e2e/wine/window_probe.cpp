// Reads and works the windows of another program for the Wine tests: waits for the visible
// top-level window with the given title, then prints it and every child control as JSON, presses
// one of its buttons by text, or asks it to close as its title-bar close button does.
//
// Usage:
//   window_probe [--wait MS] TITLE [--or TITLE]...  print the window (below); with --or, the first
//                                                window of any of the titles that is shown
//   window_probe [--wait MS] TITLE press TEXT    press the enabled button whose text is TEXT
//                                                (a "&" mnemonic in the button's text is ignored)
//   window_probe [--wait MS] TITLE key KEY       post one key (Escape, Return or alt+F4) to the
//                                                control that has the focus in it
//   window_probe [--wait MS] TITLE close         close it as the close button does
//   window_probe --list                          every top-level window: title, class, visible, pid
// Printed: {"title":..,"class":..,"rect":[left,top,right,bottom],"children":[{"class":..,"id":..,
// "enabled":true,"visible":true,"default":false,"text":..},..]}, children in the order the system
// keeps them; "default" marks the push button that Enter presses.
// A key or a close answers once the window has handled it (and whatever that posted in turn):
// 0 when the window has gone, 7 when it is still shown.
// Exit code 0 when done; 1 no such visible window within the wait (default 0 ms: look once);
// 2 a usage error; 3 the button is disabled, and was not pressed (Wine's BM_CLICK would press it);
// 4 no button with that text; 5 the window did not answer within the limit; 7 the window is still
// shown after the key or the close.
// A window that is found but does not answer while it is read is looked for and read again until
// the wait is over: on a loaded machine a dialog that is still starting answers late.
#include "platform/win32/windows_support.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/wine/json_text.h"

namespace {

using testtools::JsonString;

// Generous, and without SMTO_ABORTIFHUNG: Wine calls a window hung when its thread has not
// looked at its messages for 5 s, which a starting dialog on a loaded machine easily does.
constexpr UINT AnswerLimitMs = 60000;
constexpr DWORD PollMs = 50;

bool TextOf(HWND window, std::wstring& text) {
    // WM_GETTEXT, not GetWindowTextW: the latter does not ask the windows of other processes.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, AnswerLimitMs, &length))
        return false;
    text.assign(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                               SMTO_NORMAL, AnswerLimitMs, &got))
        return false;
    text.resize(static_cast<size_t>(got) < text.size() ? static_cast<size_t>(got) : text.size() - 1);
    return true;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    const int n = ::GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring WithoutMnemonics(const std::wstring& text) {
    std::wstring plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;  // "&&" stands for one "&"
        plain += text[i];
    }
    return plain;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    ::EnumChildWindows(window, &CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// GetWindowTextW: a top-level window's own title, read without asking its (maybe busy) thread.
std::wstring TitleOf(HWND window) {
    wchar_t title[512] = {};
    const int n = ::GetWindowTextW(window, title, 512);
    return std::wstring(title, n > 0 ? static_cast<size_t>(n) : 0);
}

// Every top-level window is looked at, not only the first of that title: one that is hidden or
// on its way out may come before the one wanted.
HWND WaitForWindow(const std::vector<std::wstring>& titles, DWORD waitMs) {
    const ULONGLONG deadline = ::GetTickCount64() + waitMs;
    for (;;) {
        std::vector<HWND> windows;
        ::EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
        for (HWND window : windows)
            if (::IsWindowVisible(window))
                for (const std::wstring& title : titles)
                    if (TitleOf(window) == title) return window;
        if (::GetTickCount64() >= deadline) return nullptr;
        ::Sleep(PollMs);
    }
}

// A push button drawn as the one that Enter presses.
bool IsDefaultButton(HWND child) {
    return ClassOf(child) == L"Button" &&
           (static_cast<DWORD>(::GetWindowLongPtrW(child, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

int Print(HWND window) {
    std::wstring title;
    if (!TextOf(window, title)) return 5;
    RECT rect{};
    ::GetWindowRect(window, &rect);
    std::string out = "{\"title\":" + JsonString(title) + ",\"class\":" + JsonString(ClassOf(window)) +
                      ",\"rect\":[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                      std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "],\"children\":[";
    bool first = true;
    for (HWND child : Children(window)) {
        std::wstring text;
        if (!TextOf(child, text)) return 5;
        if (!first) out += ",";
        first = false;
        out += "{\"class\":" + JsonString(ClassOf(child)) + ",\"id\":" + std::to_string(::GetDlgCtrlID(child)) +
               ",\"enabled\":" + (::IsWindowEnabled(child) ? "true" : "false") +
               ",\"visible\":" + (::IsWindowVisible(child) ? "true" : "false") +
               ",\"default\":" + (IsDefaultButton(child) ? "true" : "false") + ",\"text\":" + JsonString(text) +
               "}";
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

// Every top-level window, for a test that did not find the one it waited for.
int List() {
    std::vector<HWND> windows;
    ::EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
    std::string out = "[";
    for (HWND window : windows) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (out.size() > 1) out += ",";
        out += "{\"title\":" + JsonString(TitleOf(window)) + ",\"class\":" + JsonString(ClassOf(window)) +
               ",\"visible\":" + (::IsWindowVisible(window) ? "true" : "false") + ",\"pid\":" + std::to_string(pid) +
               "}";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

bool Gone(HWND window) { return !::IsWindow(window) || !::IsWindowVisible(window); }

// Waits until the window has handled what was posted to it before, and what that handling
// posted in turn: one of its buttons is asked, by a message posted after them, to show itself
// pushed, then by another one no longer, and each is read back before the next is posted. 0 once
// the window has gone, 7 when it is still shown after all of that, 5 when it does not answer.
int Handled(HWND window) {
    HWND button = nullptr;
    for (HWND child : Children(window))
        if (ClassOf(child) == L"Button" && (button == nullptr || ::IsWindowEnabled(child))) button = child;
    if (button == nullptr) return Gone(window) ? 0 : 5;
    for (const BOOL pushed : {TRUE, FALSE}) {
        if (!::PostMessageW(button, BM_SETSTATE, static_cast<WPARAM>(pushed), 0)) return Gone(window) ? 0 : 5;
        const ULONGLONG deadline = ::GetTickCount64() + AnswerLimitMs;
        for (;;) {
            DWORD_PTR state = 0;
            if (Gone(window)) return 0;
            if (!::SendMessageTimeoutW(button, BM_GETSTATE, 0, 0, SMTO_NORMAL, AnswerLimitMs, &state))
                return Gone(window) ? 0 : 5;
            if (((state & BST_PUSHED) != 0) == (pushed != FALSE)) break;
            if (::GetTickCount64() >= deadline) return 5;
            ::Sleep(PollMs);
        }
    }
    return Gone(window) ? 0 : 7;
}

// A key as the dialog's own message loop gets it from the keyboard, posted to the control that
// has the focus (or the window): the system's key state is left alone, so no key can stay "down"
// for the windows that come after, as keys sent through the X server can when their window
// closes between the press and the release.
int Key(HWND window, const std::wstring& name) {
    const bool altF4 = name == L"alt+F4";
    UINT vk = 0;
    if (name == L"Escape") vk = VK_ESCAPE;
    else if (name == L"Return") vk = VK_RETURN;
    else if (altF4) vk = VK_F4;
    else return 2;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND target = window;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus != nullptr)
        target = info.hwndFocus;
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM alt = altF4 ? (1 << 29) : 0;  // the context code: Alt is held
    const LPARAM up = (1 << 30) | (1u << 31);
    const UINT down = altF4 ? WM_SYSKEYDOWN : WM_KEYDOWN, release = altF4 ? WM_SYSKEYUP : WM_KEYUP;
    // A window that is gone by now was closed by an earlier key: there is no such window.
    if (!::PostMessageW(target, down, vk, 1 | scan | alt)) return ::IsWindow(target) ? 5 : 1;
    // The press alone may close the window (Return presses the default button at once): a
    // release that finds it gone follows a key that was taken.
    if (!::PostMessageW(target, release, vk, 1 | scan | alt | up)) return ::IsWindow(target) ? 5 : 0;
    return Handled(window);
}

int Press(HWND window, const std::wstring& label) {
    for (HWND child : Children(window)) {
        std::wstring text;
        if (ClassOf(child) != L"Button" || !TextOf(child, text) || WithoutMnemonics(text) != label) continue;
        if (!::IsWindowEnabled(child)) return 3;
        DWORD_PTR ignored = 0;
        return ::SendMessageTimeoutW(child, BM_CLICK, 0, 0, SMTO_NORMAL, AnswerLimitMs, &ignored) ? 0 : 5;
    }
    return 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == L"--list") return List();
    DWORD waitMs = 0;
    if (args.size() >= 2 && args[0] == L"--wait") {
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end != L'\0') return 2;
        waitMs = static_cast<DWORD>(value);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;
    const bool press = args.size() == 3 && args[1] == L"press";
    const bool key = args.size() == 3 && args[1] == L"key";
    const bool close = args.size() == 2 && args[1] == L"close";
    std::vector<std::wstring> titles = {args[0]};
    if (!press && !key && !close) {
        for (size_t i = 1; i < args.size(); i += 2) {
            if (args[i] != L"--or" || i + 1 == args.size()) return 2;
            titles.push_back(args[i + 1]);
        }
    }

    const ULONGLONG deadline = ::GetTickCount64() + waitMs;
    HWND window = WaitForWindow(titles, waitMs);
    if (window == nullptr) return 1;
    if (press) return Press(window, args[2]);
    if (key) return Key(window, args[2]);
    if (close) {
        if (!::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0)) return ::IsWindow(window) ? 5 : 1;
        return Handled(window);
    }
    // Reading changes nothing, so a read that got no answer is tried again while the wait lasts
    // (pressing is not: a late answer may still come, and a second press would be another one).
    for (;;) {
        const int printed = Print(window);
        const ULONGLONG now = ::GetTickCount64();
        if (printed != 5 || now >= deadline) return printed;
        ::Sleep(PollMs);
        window = WaitForWindow(titles, static_cast<DWORD>(deadline - now));
        if (window == nullptr) return 1;
    }
}
