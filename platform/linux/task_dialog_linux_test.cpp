// The Linux task dialog on a pseudo-terminal that is the controlling terminal of a child.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/task_dialog.h"
#include "platform/common/utf8.h"
#include "platform/linux/testing/test_support.h"
#include "platform/linux/ui/terminal.h"
#include "platform/ui.h"

namespace {

using platform::HResult;
using platform::linux_layer::TerminalChild;

constexpr int KillId = 1000;

std::vector<uint32_t> g_notifications;  // in the child: what the callback was told
bool g_disableKill = false;
int g_raiseOnClick = 0;  // a signal the callback sends its own process when a button is clicked

HResult Callback(platform::Handle window, uint32_t notification, uintptr_t wParam, intptr_t, intptr_t data) {
    g_notifications.push_back(notification);
    if (notification == platform::TdnButtonClicked) g_notifications.push_back(static_cast<uint32_t>(wParam));
    if (notification == platform::TdnButtonClicked && g_raiseOnClick != 0) ::raise(g_raiseOnClick);
    if (data != 77) g_notifications.push_back(0xBAD);
    if (notification == platform::TdnCreated && g_disableKill)
        platform::SendMessageW(window, platform::TdmEnableButton, KillId, 0);
    return platform::SOk;
}

const platform::TaskDialogButton KillButton{KillId, u"Kill All Processes"};

platform::TaskDialogConfig ReportLikeConfig(bool withCallback) {
    platform::TaskDialogConfig c;
    c.flags = platform::TdfAllowDialogCancellation;
    c.commonButtons = platform::TdcbfOkButton;
    c.windowTitle = u"Who Is Locking This File";
    c.mainIcon = platform::TdInformationIcon;
    c.mainInstruction = u"No application reported";
    c.content = u"File: /tmp/x\r\n\r\n  indented  \r\n\x1b[1mnot a colour\r\n";
    c.buttonCount = 1;
    c.buttons = &KillButton;
    c.defaultButton = platform::IdOk;
    c.footer = u"OK closes this report.";
    c.callback = withCallback ? &Callback : nullptr;
    c.callbackData = 77;
    return c;
}

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// In the child: one line read from the terminal, without its line end.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// In the child: waits until the keys typed ahead have reached the terminal's input.
void AwaitTypedAhead() {
    int pending = 0;
    while (::ioctl(0, FIONREAD, &pending) == 0 && pending == 0) ::usleep(1000);
}

// The mode a test leaves the terminal in before the dialog opens.
enum class Mode { Canonical, Raw, NoIcrnl };

void SetMode(int fd, Mode mode) {
    termios t {};
    if (mode == Mode::Canonical || ::tcgetattr(fd, &t) != 0) return;
    if (mode == Mode::Raw) ::cfmakeraw(&t);  // as `stty raw -echo`
    if (mode == Mode::NoIcrnl) t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// What the test does once the buttons are shown: type keys, send a signal, or hang up.
struct Then {
    std::string keys;
    int signal = 0;
    bool hangUp = false;
};

struct Outcome {
    std::string screen;
    HResult result = 0;
    int button = 0;
    bool modeRestored = false;
    bool exited = false;  // the child ended by itself, not by a signal
    int killedBy = 0;     // else the signal that ended it
    std::vector<uint32_t> notifications;
};

// Shows the dialog in a child on a new pseudo-terminal left in `mode`; `typedAhead` is typed
// before the dialog opens, `then` done each time the button line has been shown once more.
Outcome ShowOnTerminal(const platform::TaskDialogConfig& config, const Then& then, bool disableKill,
                       Mode mode = Mode::Canonical, const std::string& typedAhead = "",
                       platform::linux_layer::TerminalSize size = {}) {
    Outcome out;
    TerminalChild child({}, [&](int report) {
        // The terminal's dialog is tested here: with a display it would be a GTK window.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        g_disableKill = disableKill;
        SetMode(0, mode);
        const winsize cells{static_cast<unsigned short>(size.rows), static_cast<unsigned short>(size.columns), 0, 0};
        if (size.columns != 0) ::ioctl(0, TIOCSWINSZ, &cells);
        termios before {}, after {};
        ::tcgetattr(0, &before);
        if (!typedAhead.empty()) AwaitTypedAhead();
        int button = -1;
        const HResult hr = platform::TaskDialogIndirect(&config, &button, nullptr, nullptr);
        const bool restored = ::tcgetattr(0, &after) == 0 && SameMode(before, after);
        std::vector<int32_t> words = {hr, button, restored};
        for (uint32_t n : g_notifications) words.push_back(static_cast<int32_t>(n));
        const ssize_t size = static_cast<ssize_t>(words.size() * sizeof(int32_t));
        return ::write(report, words.data(), static_cast<size_t>(size)) == size ? 0 : 1;
    });
    if (!child.Type(typedAhead)) return out;
    size_t done = 0;
    child.Show(20000, [&](const std::string& screen) {  // a safety net, not a measurement
        if (Count(screen, "[Enter]") <= done) return true;
        ++done;
        if (then.hangUp) return false;
        if (then.signal != 0) ::kill(child.pid(), then.signal);
        return child.Type(then.keys);
    });
    out.screen = child.screen();
    std::string report;
    const int status = child.Finish(report);
    out.exited = WIFEXITED(status);
    out.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::vector<int32_t> words(report.size() / sizeof(int32_t));
    if (words.size() >= 3) {
        std::memcpy(words.data(), report.data(), words.size() * sizeof(int32_t));
        out.result = words[0];
        out.button = words[1];
        out.modeRestored = words[2] != 0;
        for (size_t i = 3; i < words.size(); ++i) out.notifications.push_back(static_cast<uint32_t>(words[i]));
    }
    return out;
}

const std::string Prompt = "[Enter] OK   [k] Kill All Processes ";

// What the terminal showed after the button line.
std::string AfterPrompt(const std::string& screen) {
    const size_t at = screen.rfind(Prompt);
    return at == std::string::npos ? "(no prompt)" : screen.substr(at + Prompt.size());
}

TEST(LinuxTaskDialog, ShowsEverythingAndEnterPressesTheDefault) {
    const Outcome o = ShowOnTerminal(ReportLikeConfig(true), {"\r"}, false);
    EXPECT_EQ(o.result, platform::SOk);
    EXPECT_EQ(o.button, platform::IdOk);
    // Every line ends in one CR LF, the content's own as the dialog's.
    EXPECT_NE(o.screen.find("Who Is Locking This File\r\nNo application reported\r\n\r\n"
                            "File: /tmp/x\r\n\r\n  indented  \r\n\\e[1mnot a colour\r\n"
                            "\r\nOK closes this report.\r\n" +
                            Prompt + "\r\n"),
              std::string::npos)
        << o.screen;
    EXPECT_EQ(o.notifications, (std::vector<uint32_t>{platform::TdnDialogConstructed, platform::TdnCreated,
                                                      platform::TdnButtonClicked, platform::IdOk,
                                                      platform::TdnDestroyed}));
}

// On a terminal of a known size every line wraps at spaces, its rows after the first hanging two
// columns deeper than its own indent, and a dialog taller than the terminal
// shows the file and the count again, on the screen with the question; the text above is whole.
TEST(LinuxTaskDialog, FitsTheTerminalAndKeepsTheFileAndCountWithTheQuestion) {
    platform::TaskDialogConfig config = ReportLikeConfig(false);
    config.mainInstruction = u"Review the applications holding this file";
    config.content = u"File: /tmp/held by many.txt\r\n\r\n40 application(s) using this file:\r\n\r\n"
                     u"1. Application\r\n   Name: holder\r\n   PID:  41\r\n\r\n"
                     u"... and 39 more application(s) using this file (1 of 40 shown).\r\n\r\n";
    config.footer = u"OK only closes this report. Kill All Processes forcibly closes the applications above "
                    u"and unsaved work may be lost.";
    const std::string body =
        "Who Is Locking This File\r\nReview the applications\r\n  holding this file\r\n\r\n"
        "File: /tmp/held by many.txt\r\n\r\n40 application(s) using this\r\n  file:\r\n\r\n"
        "1. Application\r\n   Name: holder\r\n   PID:  41\r\n\r\n"
        "... and 39 more application(s)\r\n  using this file (1 of 40\r\n  shown).\r\n\r\n";
    const std::string head = "File: /tmp/held by many.txt\r\n\r\n40 application(s) using this\r\n  file:\r\n\r\n";
    const std::string question = "OK only closes this report.\r\n  Kill All Processes forcibly\r\n"
                                 "  closes the applications\r\n  above and unsaved work may\r\n  be lost.\r\n"
                                 "[Enter] OK\r\n[k] Kill All Processes \r\n";
    struct Case {
        const char* what;
        platform::linux_layer::TerminalSize size;
        std::string shown;
    } const cases[] = {
        {"24 rows of 30 columns: all of it fits", {30, 24}, body + question},
        {"23 rows: the file and the count again above the question", {30, 23}, body + head + question},
    };
    for (const auto& c : cases) {
        const Outcome o = ShowOnTerminal(config, {"\r"}, false, Mode::Canonical, "", c.size);
        EXPECT_EQ(o.button, platform::IdOk) << c.what;
        EXPECT_EQ(o.screen, c.shown) << c.what;
    }
}

// Single keys answer, in whatever mode the caller left the terminal, and that mode is back
// afterwards; nothing typed is echoed but the letter that chose.
TEST(LinuxTaskDialog, SingleKeysAnswerInEveryMode) {
    struct Case {
        const char* what;
        std::string keys;
        bool disableKill;
        int button;
        const char* shownAfter;  // what the terminal shows after the button line
    } const cases[] = {
        {"the letter presses its button", "k", false, KillId, "k\r\n"},
        {"upper case", "K", false, KillId, "K\r\n"},
        {"Enter as CR", "\r", false, platform::IdOk, "\r\n"},
        {"Enter as LF", "\n", false, platform::IdOk, "\r\n"},
        {"q cancels", "q", false, platform::IdCancel, "q\r\n"},
        {"Escape cancels", "\x1b", false, platform::IdCancel, "\r\n"},
        {"Ctrl-C cancels", "\x03", false, platform::IdCancel, "\r\n"},
        {"end of input cancels", "\x04", false, platform::IdCancel, "\r\n"},
        {"other keys are passed over, unseen", "x 7\x01k", false, KillId, "k\r\n"},
        {"an arrow key is not Escape", "\x1b[A\x1bOB\x1b[5~\r", false, platform::IdOk, "\r\n"},
        {"Escape with a key typed at once", "\x1bk", false, platform::IdCancel, "\r\n"},
        {"a disabled button cannot be chosen", "k\r", true, platform::IdOk, "\r\n"},
        {"a disabled button, then cancel", "kq", true, platform::IdCancel, "q\r\n"},
    };
    const Mode modes[] = {Mode::Canonical, Mode::Raw, Mode::NoIcrnl};
    for (const Mode mode : modes) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + " (mode " + std::to_string(static_cast<int>(mode)) + ")";
            const Outcome o = ShowOnTerminal(ReportLikeConfig(true), {c.keys}, c.disableKill, mode);
            EXPECT_EQ(o.result, platform::SOk) << what;
            EXPECT_EQ(o.button, c.button) << what;
            EXPECT_TRUE(o.modeRestored) << what;
            EXPECT_EQ(Count(o.screen, "[Enter] OK"), 1u) << what << "\n" << o.screen;
            EXPECT_EQ(Count(o.screen, "[k] Kill All Processes (unavailable)"), c.disableKill ? 1u : 0u) << what;
            if (!c.disableKill) {
                EXPECT_EQ(AfterPrompt(o.screen), c.shownAfter) << what;
            }
        }
    }
}

// A signal or a hang-up at the prompt closes the dialog as its close button does: the process
// lives on to say so, with the caller's mode back.
TEST(LinuxTaskDialog, SignalsAndHangUpCloseItAsTheCloseButton) {
    struct Case {
        const char* what;
        Then then;
        bool modeKept;  // a hung-up terminal has no mode left to ask
    } const cases[] = {
        {"SIGINT", {"", SIGINT}, true},   {"SIGTERM", {"", SIGTERM}, true}, {"SIGQUIT", {"", SIGQUIT}, true},
        {"SIGHUP", {"", SIGHUP}, true},   {"a hang-up", {"", 0, true}, false},
    };
    for (const Mode mode : {Mode::Canonical, Mode::Raw}) {
        for (const auto& c : cases) {
            const Outcome o = ShowOnTerminal(ReportLikeConfig(true), c.then, false, mode);
            EXPECT_TRUE(o.exited) << c.what;
            EXPECT_EQ(o.result, platform::SOk) << c.what;
            EXPECT_EQ(o.button, platform::IdCancel) << c.what;
            if (c.modeKept) {
                EXPECT_TRUE(o.modeRestored) << c.what;
            }
            EXPECT_EQ(o.notifications.empty() ? 0 : o.notifications.back(), platform::TdnDestroyed) << c.what;
        }
    }
}

// A signal that comes once a button has answered is not swallowed: it acts as it would have.
TEST(LinuxTaskDialog, ASignalAfterTheAnswerActsAsItWouldUnlessTheDialogsOwnActionWasChosen) {
    // After OK the signal does what it would have done; after the dialog's own button (Kill) it
    // is held back, so that the action is seen through, and the process ends on its own.
    const struct {
        const char* keys;
        int button, killedBy;
    } cases[] = {{"\r", platform::IdOk, SIGTERM}, {"k", KillId, 0}};
    for (const auto& c : cases) {
        g_raiseOnClick = SIGTERM;  // inherited by the child
        const Outcome o = ShowOnTerminal(ReportLikeConfig(true), {c.keys}, false);
        g_raiseOnClick = 0;
        EXPECT_EQ(o.killedBy, c.killedBy) << c.keys;
        if (c.killedBy == 0) {
            EXPECT_TRUE(o.exited && o.button == c.button) << c.keys;
        }
    }
}

TEST(LinuxTaskDialog, WithoutCancellationOnlyItsButtonsAnswer) {
    platform::TaskDialogConfig config = ReportLikeConfig(false);
    config.flags = 0;
    const Outcome o = ShowOnTerminal(config, {"q\x1bk"}, false);
    EXPECT_EQ(o.button, KillId);
    EXPECT_EQ(AfterPrompt(o.screen), "k\r\n");
    EXPECT_EQ(ShowOnTerminal(config, {"\x03"}, false).button, platform::IdCancel) << "Ctrl-C still closes it";
}

TEST(LinuxTaskDialog, TheDefaultButtonMayBeTheCustomOne) {
    platform::TaskDialogConfig config = ReportLikeConfig(false);
    config.defaultButton = KillId;
    const Outcome o = ShowOnTerminal(config, {"\r"}, false);
    EXPECT_EQ(o.button, KillId);
    EXPECT_NE(o.screen.find("[o] OK   [Enter] Kill All Processes "), std::string::npos) << o.screen;
}

TEST(LinuxTaskDialog, WithoutATerminalItFails) {
    const platform::TaskDialogConfig config = ReportLikeConfig(true);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();  // a new session has no controlling terminal
        int button = 12345;
        const HResult hr = platform::TaskDialogIndirect(&config, &button, nullptr, nullptr);
        ::_exit(hr == platform::EFail && button == 12345 && g_notifications.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(platform::SendMessageW(0x10000, platform::TdmEnableButton, KillId, 0), 0) << "no such dialog";
}

TEST(LinuxTaskDialog, KeysTypedBeforeItOpensNeverAnswerIt) {
    const Outcome o = ShowOnTerminal(ReportLikeConfig(false), {"\r"}, false, Mode::Canonical, "k\n");
    EXPECT_EQ(o.button, platform::IdOk) << o.screen;
    EXPECT_EQ(Count(o.screen, "[Enter] OK"), 1u);
}

// A message box in a child on a new pseudo-terminal, with `typedAhead` typed before it opens;
// once it shows its OK, `keys` are typed (by default two lines). Unless `readAfter` is false
// the child then reads a line and reports it; else it reports "(closed)". The child reports the line it reads from the
// terminal after the box has closed: the second one if the box took the first.
struct BoxOutcome {
    std::string screen;
    std::string lineAfter;
};

BoxOutcome BoxOnTerminal(const char16_t* text, const std::string& typedAhead,
                          const std::string& keys = "late\nafter\n", bool readAfter = true) {
    BoxOutcome out;
    TerminalChild child({}, [&](int report) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        if (!typedAhead.empty()) AwaitTypedAhead();
        platform::MessageBoxW(platform::NullHandle, text, u"Box \x1b]0;title\x07", 0);
        std::string line = "(closed)";
        if (readAfter) line = ReadLine(0);
        return ::write(report, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
    });
    if (!child.Type(typedAhead)) return out;
    bool answered = false;
    child.Show(20000, [&](const std::string& screen) {  // a safety net, not a measurement
        if (answered || screen.find("[Enter] OK") == std::string::npos) return true;
        answered = true;
        return child.Type(keys);
    });
    out.screen = child.screen();
    child.Finish(out.lineAfter);
    return out;
}

TEST(LinuxMessageBox, KeysTypedBeforeItOpensNeverCloseIt) {
    const BoxOutcome o = BoxOnTerminal(u"3 application(s) were closed.\r\nCheck the file again.", "\n");
    EXPECT_EQ(o.lineAfter, "after") << o.screen;
    // Its own CR LF is a line break; the title's escape sequence is shown, not obeyed.
    EXPECT_NE(o.screen.find("Box \\e]0;title\\x07\r\n3 application(s) were closed.\r\nCheck the file again.\r\n"
                            "[Enter] OK "),
              std::string::npos)
        << o.screen;
}

TEST(LinuxMessageBox, ANameInTheTextCannotStartALine) {
    // An error line as the reporter builds it: a path with a CR LF of its own, cut with the marker.
    const std::u16string text = u"the selection is not an existing regular file: " +
                                BytesToUtf16("/tmp/a\r\nFORGED\x1b[2J") + u"\n[... truncated, 4 characters omitted]";
    const BoxOutcome o = BoxOnTerminal(text.c_str(), "");
    EXPECT_NE(o.screen.find("regular file: /tmp/a\\r\\nFORGED\\e[2J\\n[... truncated, 4 characters omitted]\r\n"
                            "[Enter] OK "),
              std::string::npos)
        << o.screen;
    EXPECT_EQ(o.screen.find('\x1b'), std::string::npos);
}

TEST(LinuxMessageBox, EnterAndWhatClosesADialogCloseIt) {
    struct Case {
        const char* what;
        std::string keys;
        const char* lineAfter;  // "(closed)": the box closed and nothing more was read
    } const cases[] = {
        {"CR, after other keys", "xy\rafter\n", "after"},
        {"Escape", "\x1b", "(closed)"},
        {"Ctrl-C, which kills nothing", "\x03" "after\n", "after"},
        {"q", "qafter\n", "after"},
    };
    for (const auto& c : cases) {
        const BoxOutcome o = BoxOnTerminal(u"Done.", "", c.keys, std::string(c.lineAfter) != "(closed)");
        EXPECT_EQ(o.lineAfter, c.lineAfter) << c.what << "\n" << o.screen;
        EXPECT_EQ(o.screen.find("xy"), std::string::npos) << c.what << ": echoed";
    }
}

}  // namespace
