// The Linux task dialog on a pseudo-terminal that is the controlling terminal of a child.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/task_dialog.h"
#include "platform/common/utf8.h"
#include "platform/linux/terminal.h"
#include "platform/ui.h"

namespace {

using platform::HResult;

constexpr int KillId = 1000;

std::vector<uint32_t> g_notifications;  // in the child: what the callback was told
bool g_disableKill = false;

HResult Callback(platform::Handle window, uint32_t notification, uintptr_t wParam, intptr_t, intptr_t data) {
    g_notifications.push_back(notification);
    if (notification == platform::TdnButtonClicked) g_notifications.push_back(static_cast<uint32_t>(wParam));
    if (data != 77) g_notifications.push_back(0xBAD);
    if (notification == platform::TdnCreated && g_disableKill)
        platform::SendMessageW(window, platform::TdmEnableButton, KillId, 0);
    return platform::SOk;
}

struct Outcome {
    std::string screen;
    HResult result = 0;
    int button = 0;
    std::vector<uint32_t> notifications;
};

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

// In the child: waits until the keys typed ahead have reached the terminal's input.
void AwaitTypedAhead() {
    int pending = 0;
    while (::ioctl(0, FIONREAD, &pending) == 0 && pending == 0) ::usleep(1000);
}

// Shows the dialog in a child on a new pseudo-terminal and types each answer once the
// button line has been shown one more time; `typedAhead` is typed before the dialog opens.
Outcome ShowOnTerminal(const platform::TaskDialogConfig& config, const std::vector<std::string>& answers,
                       bool disableKill, const std::string& typedAhead = "") {
    Outcome out;
    int report[2];
    if (::pipe(report) != 0) return out;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::close(report[0]);
        // The terminal's dialog is tested here: with a display it would be a GTK window.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        g_disableKill = disableKill;
        if (!typedAhead.empty()) AwaitTypedAhead();
        int button = -1;
        const HResult hr = platform::TaskDialogIndirect(&config, &button, nullptr, nullptr);
        std::vector<int32_t> words = {hr, button};
        for (uint32_t n : g_notifications) words.push_back(static_cast<int32_t>(n));
        const ssize_t size = static_cast<ssize_t>(words.size() * sizeof(int32_t));
        ::_exit(::write(report[1], words.data(), static_cast<size_t>(size)) == size ? 0 : 1);
    }
    ::close(report[1]);
    if (::write(master, typedAhead.data(), typedAhead.size()) != static_cast<ssize_t>(typedAhead.size()))
        return out;
    size_t sent = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;  // a safety net, not a measurement
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.screen.append(buffer, static_cast<size_t>(n));
        while (sent < answers.size() && Count(out.screen, "[Enter]") > sent) {
            const std::string& a = answers[sent++];
            if (::write(master, a.data(), a.size()) != static_cast<ssize_t>(a.size())) break;
        }
    }
    int32_t words[64];
    const ssize_t got = ::read(report[0], words, sizeof words);
    ::close(report[0]);
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got >= 8) {
        out.result = words[0];
        out.button = words[1];
        for (ssize_t i = 2; i < got / 4; ++i) out.notifications.push_back(static_cast<uint32_t>(words[i]));
    }
    return out;
}

TEST(LinuxTaskDialog, ShowsEverythingAndEnterPressesTheDefault) {
    const Outcome o = ShowOnTerminal(ReportLikeConfig(true), {"\n"}, false);
    EXPECT_EQ(o.result, platform::SOk);
    EXPECT_EQ(o.button, platform::IdOk);
    // The terminal turns each line feed into CR LF on output; the content's own CR LF stays.
    EXPECT_NE(o.screen.find("Who Is Locking This File\r\nNo application reported\r\n\r\n"
                            "File: /tmp/x\r\r\n\r\r\n  indented  \r\r\n\\e[1mnot a colour\r\r\n"
                            "\r\nOK closes this report.\r\n"
                            "[Enter] OK   [k] Kill All Processes "),
              std::string::npos)
        << o.screen;
    EXPECT_EQ(o.notifications, (std::vector<uint32_t>{platform::TdnDialogConstructed, platform::TdnCreated,
                                                      platform::TdnButtonClicked, platform::IdOk,
                                                      platform::TdnDestroyed}));
}

TEST(LinuxTaskDialog, Answers) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        bool disableKill;
        int button;
        size_t buttonLines;  // how often the buttons were shown
    } cases[] = {
        {"the letter presses its button", {"k\n"}, false, KillId, 1},
        {"upper case and blanks around it", {"  K \n"}, false, KillId, 1},
        {"q cancels", {"q\n"}, false, platform::IdCancel, 1},
        {"Esc cancels", {"\x1b\n"}, false, platform::IdCancel, 1},
        {"end of input cancels", {"\x04"}, false, platform::IdCancel, 1},
        {"anything else asks again", {"x\n", "kill\n", "\n"}, false, platform::IdOk, 3},
        {"a disabled button cannot be chosen", {"k\n", "\n"}, true, platform::IdOk, 2},
        {"a disabled button, then cancel", {"k\n", "q\n"}, true, platform::IdCancel, 2},
    };
    for (const auto& c : cases) {
        const Outcome o = ShowOnTerminal(ReportLikeConfig(true), c.answers, c.disableKill);
        EXPECT_EQ(o.result, platform::SOk) << c.what;
        EXPECT_EQ(o.button, c.button) << c.what;
        EXPECT_EQ(Count(o.screen, "[Enter] OK"), c.buttonLines) << c.what << "\n" << o.screen;
        EXPECT_EQ(Count(o.screen, "[k] Kill All Processes (unavailable)"), c.disableKill ? c.buttonLines : 0u)
            << c.what;
    }
}

TEST(LinuxTaskDialog, WithoutCancellationQAsksAgain) {
    platform::TaskDialogConfig config = ReportLikeConfig(false);
    config.flags = 0;
    const Outcome o = ShowOnTerminal(config, {"q\n", "k\n"}, false);
    EXPECT_EQ(o.button, KillId);
    EXPECT_EQ(Count(o.screen, "[Enter] OK"), 2u);
}

TEST(LinuxTaskDialog, TheDefaultButtonMayBeTheCustomOne) {
    platform::TaskDialogConfig config = ReportLikeConfig(false);
    config.defaultButton = KillId;
    const Outcome o = ShowOnTerminal(config, {"\n"}, false);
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
    const Outcome o = ShowOnTerminal(ReportLikeConfig(false), {"\n"}, false, "k\n");
    EXPECT_EQ(o.button, platform::IdOk) << o.screen;
    EXPECT_EQ(Count(o.screen, "[Enter] OK"), 1u);
}

// A message box in a child on a new pseudo-terminal, with `typedAhead` typed before it opens;
// once it shows its OK, two more lines are typed. The child reports the line it reads from the
// terminal after the box has closed: the second one if the box took the first.
struct BoxOutcome {
    std::string screen;
    std::string lineAfter;
};

BoxOutcome BoxOnTerminal(const char16_t* text, const std::string& typedAhead) {
    BoxOutcome out;
    int report[2];
    if (::pipe(report) != 0) return out;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::close(report[0]);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        if (!typedAhead.empty()) AwaitTypedAhead();
        platform::MessageBoxW(platform::NullHandle, text, u"Box \x1b]0;title\x07", 0);
        std::string line;
        platform::linux_terminal::ReadLine(0, line);
        ::_exit(::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    ::close(report[1]);
    if (::write(master, typedAhead.data(), typedAhead.size()) != static_cast<ssize_t>(typedAhead.size()))
        return out;
    bool answered = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;  // a safety net, not a measurement
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.screen.append(buffer, static_cast<size_t>(n));
        if (!answered && out.screen.find("[Enter] OK") != std::string::npos) {
            answered = true;
            const std::string keys = "late\nafter\n";
            if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
        }
    }
    char line[256];
    const ssize_t got = ::read(report[0], line, sizeof line);
    if (got > 0) out.lineAfter.assign(line, static_cast<size_t>(got));
    ::close(report[0]);
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

TEST(LinuxMessageBox, KeysTypedBeforeItOpensNeverCloseIt) {
    const BoxOutcome o = BoxOnTerminal(u"3 application(s) were closed.\r\nCheck the file again.", "\n");
    EXPECT_EQ(o.lineAfter, "after") << o.screen;
    // Its own CR LF is a line break; the title's escape sequence is shown, not obeyed.
    EXPECT_NE(o.screen.find("Box \\e]0;title\\x07\r\n3 application(s) were closed.\r\r\nCheck the file again.\r\n"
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

}  // namespace
