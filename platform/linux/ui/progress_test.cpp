// The progress line on the controlling terminal: when it is shown, what it says, and that it is
// erased at the end; each case runs in a child whose controlling terminal is a pseudo-terminal
// of the test's.
#include "platform/linux/ui/progress.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/testing/test_support.h"

namespace {

using platform::linux_layer::Activity;
using platform::linux_layer::Options;
using platform::linux_layer::Progress;

constexpr int HourMs = 3600 * 1000;
constexpr int StepLimitMs = 120 * 1000;  // a generous limit on a loaded machine, never a measure

std::unique_ptr<Progress> Start(Activity activity, int delayMs) {
    return std::make_unique<Progress>(activity, u"/tmp/held file", Options{delayMs, false});
}

// In the child: waits for the test's key, the sign that it has seen what it waited for.
void WaitForKey() {
    char c = 0;
    while (::read(0, &c, 1) < 0 && errno == EINTR) {
    }
}

// Whether the thread `task` of this process sleeps in poll(2): a progress's thread does so only
// once it has decided, in the wait for its delay or, after it showed its line, for its end (a
// sleep elsewhere, on a lock say, is no decision).
bool SleepsInPoll(const std::string& task) {
    const std::string dir = "/proc/self/task/" + task;
    std::ifstream stat(dir + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(") ");
    if (end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'S') return false;
    long call = -1;
    std::ifstream(dir + "/syscall") >> call;
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

// In the child: waits until every other thread of this process sleeps in poll(2). What a progress
// shows early, even with no delay at all, is on the screen by then, however late its thread ran;
// and the next one, started after, never writes to the terminal at the same time (a line written
// while another is, without blocking, may be refused).
void UntilTheOtherThreadsHaveDecided() {
    const std::string self = std::to_string(::syscall(SYS_gettid));
    for (;;) {
        bool deciding = false;
        DIR* tasks = ::opendir("/proc/self/task");
        if (tasks == nullptr) return;
        while (const dirent* task = ::readdir(tasks))
            if (task->d_name[0] != '.' && task->d_name != self && !SleepsInPoll(task->d_name)) deciding = true;
        ::closedir(tasks);
        if (!deciding) return;
        ::sched_yield();
    }
}

// Runs `scenario` in a child on a new pseudo-terminal; each time the screen shows the next of
// `markers`, a key is typed. Returns all the child showed.
std::string ScreenOf(const std::vector<std::string>& markers, const std::function<void()>& scenario) {
    // The terminal is the child's standard input and echoes nothing typed.
    platform::linux_layer::TerminalChild child({true, false}, [&](int) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        scenario();
        return 0;
    });
    size_t next = 0;
    const auto shown = child.Show(StepLimitMs, [&](const std::string& screen) {
        if (next < markers.size() && screen.find(markers[next]) != std::string::npos) {
            ++next;
            EXPECT_TRUE(child.Type("\n"));
        }
        return true;
    });
    if (shown == platform::linux_layer::TerminalChild::Shown::Silent) {
        ADD_FAILURE() << "nothing more shown; screen: " << child.screen();
        ::kill(child.pid(), SIGKILL);
    }
    std::string report;
    const int status = child.Finish(report);  // after a hang-up: the child has gone
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return child.screen();
}

const std::string Closing = "Closing the applications\xE2\x80\xA6";
const std::string Looking = "Looking for the applications\xE2\x80\xA6";

std::string Erased(const std::string& line, size_t columns) { return line + "\r" + std::string(columns, ' ') + "\r"; }

TEST(ProgressLine, ShownFromItsDelayToItsEndAndThenErased) {
    struct Case {
        const char* what;
        const char* locale;
        std::function<void()> scenario;
        std::string marker, screen;
    };
    const Case cases[] = {
        {"a look that outlasts its delay", "C.UTF-8",
         [] {
             auto look = Start(Activity::Looking, 1);
             WaitForKey();
         },
         Looking, Erased(Looking, 29)},
        // It lasts until the shutdown's line, started after it, has been seen.
        {"a look that ends before its delay", "C.UTF-8",
         [] {
             auto look = Start(Activity::Looking, HourMs);
             UntilTheOtherThreadsHaveDecided();
             auto close = Start(Activity::Closing, 0);
             UntilTheOtherThreadsHaveDecided();
             WaitForKey();
             close.reset();
         },
         Closing, Erased(Closing, 25)},
        {"a look with the windows suppressed", "C.UTF-8",
         [] {
             ::setenv("TARVIK_TEST_NO_UI", "1", 1);
             auto look = Start(Activity::Looking, 0);
             UntilTheOtherThreadsHaveDecided();
             ::unsetenv("TARVIK_TEST_NO_UI");
             auto close = Start(Activity::Closing, 0);
             UntilTheOtherThreadsHaveDecided();
             WaitForKey();
             close.reset();
         },
         Closing, Erased(Closing, 25)},
        // No UTF-8 byte for a terminal of 8-bit characters, where 0x80 is a control.
        {"a terminal of 8-bit characters", "C",
         [] {
             auto close = Start(Activity::Closing, 0);
             WaitForKey();
         },
         "Closing the applications...", Erased("Closing the applications...", 27)},
    };
    for (const Case& c : cases) {
        const std::string locale = c.locale;
        const std::function<void()> scenario = c.scenario;
        const std::string screen = ScreenOf({c.marker}, [&] {
            ::setenv("LC_ALL", locale.c_str(), 1);
            scenario();
        });
        EXPECT_EQ(screen, c.screen) << c.what;
    }
}

}  // namespace
