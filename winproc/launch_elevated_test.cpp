/*
 * Checks the quoting of arguments and the elevated start against a fake system that records shell
 * calls, wait limits and open events. The quoting tests compare exact text and also split it
 * again, so a wrong expectation and a wrong quoting rule both show. The launch tests script the
 * fake first, call LaunchElevated, then read what was recorded. Where the wait is given up, the
 * launch thread is still running, so those tests let it finish before they read its results or
 * end.
 */
#include "winproc/launch_elevated.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/common/command_line_split.h"
#include "platform/errors.h"
#include "platform/fake/fake_system.h"
#include "platform/sync.h"

namespace {

using Args = std::vector<std::u16string>;
using platform::fake::ShellRequest;

using platform::ErrorCancelled;
// Negative because an HResult is signed: 0x80010106 less 2^32. Being a failure code, it makes the
// launch thread skip CoUninitialize.
constexpr platform::HResult RpcEChangedMode = -2147417850;  // 0x80010106

const std::u16string Program = u"C:\\Program Files\\Tarvik\\control.exe";

// Code units as text a reader can compare: printable ASCII as it is, the rest as \uXXXX.
std::string Show(const std::u16string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<";
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
    return out + ">";
}

std::string Show(const Args& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + Show(list[i]);
    return out + "]";
}

::testing::AssertionResult SplitsBackTo(const std::u16string& line, const Args& expected) {
    // On a mismatch both lists are printed through Show, so tabs, lone surrogates and the borders
    // between arguments stay visible in the failure text.
    const Args split = SplitCommandLine(line, false);
    if (split == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Show(line) << " splits into " << Show(split) << ", not " << Show(expected);
}

TEST(QuoteArgument, QuotesEveryArgumentSoThatItSplitsBack) {
    // The literals carry C++ escaping on top of the quoting under test. Backslashes count only
    // before a quotation mark: n of them before an embedded mark become 2n+1, so one gives three
    // and two give five, while n at the end become 2n, so that the closing mark still closes.
    // Elsewhere they stay as they are.
    const struct {
        const char* what;
        std::u16string argument, quoted;
    } cases[] = {
        {"plain", u"abc", u"\"abc\""},
        {"an option", u"--input", u"\"--input\""},
        {"spaces", u"a b  c", u"\"a b  c\""},
        {"a tab", u"a\tb", u"\"a\tb\""},
        {"empty", u"", u"\"\""},
        {"a drive root: its backslash doubled before the closing mark", u"C:\\", u"\"C:\\\\\""},
        {"two trailing backslashes", u"a\\\\", u"\"a\\\\\\\\\""},
        {"backslashes before other characters stay", u"C:\\a\\\\b c", u"\"C:\\a\\\\b c\""},
        {"an embedded quotation mark", u"a\"b", u"\"a\\\"b\""},
        {"a lone quotation mark", u"\"", u"\"\\\"\""},
        {"one backslash before a mark: three", u"a\\\"b", u"\"a\\\\\\\"b\""},
        {"two backslashes before a mark: five", u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
        {"a mark at the end", u"a\"", u"\"a\\\"\""},
        {"non-BMP characters pass as their surrogate pairs", u"\U0001F600 \U00020000",
         u"\"\U0001F600 \U00020000\""},
        {"a lone surrogate passes unchanged", std::u16string(1, char16_t(0xD800)),
         u"\"" + std::u16string(1, char16_t(0xD800)) + u"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WinProc::QuoteArgument(c.argument), c.quoted) << c.what;
        // The round trip tests the expected text itself: it must be one argument to the splitter,
        // equal to the input.
        EXPECT_TRUE(SplitsBackTo(c.quoted, {c.argument})) << c.what;
    }
}

TEST(JoinArguments, JoinsTheQuotedArgumentsBySingleSpaces) {
    // No arguments and one empty argument must differ: the first gives an empty string, which the
    // launch passes as null parameters, the second a pair of marks that keeps its place in the
    // list.
    EXPECT_EQ(WinProc::JoinArguments({}), u"");
    EXPECT_EQ(WinProc::JoinArguments({u""}), u"\"\"");
    EXPECT_EQ(WinProc::JoinArguments({u"", u""}), u"\"\" \"\"");
    // The controller's three arguments: a path without marks or a trailing backslash passes as
    // it is between its quotation marks.
    EXPECT_EQ(WinProc::JoinArguments({u"--input", u"C:\\data\\report 1.docx", u"--admin"}),
              u"\"--input\" \"C:\\data\\report 1.docx\" \"--admin\"");
    // Were the backslash not doubled, it would escape the closing mark and the first argument
    // would run on into the second.
    EXPECT_EQ(WinProc::JoinArguments({u"C:\\", u"x"}), u"\"C:\\\\\" \"x\"");
}

TEST(JoinArguments, AnyArgumentsSplitBackIntoTheSameList) {
    // Heavy in the characters that the rules treat specially.
    const std::vector<std::u16string> alphabet = {
        u"\\", u"\\", u"\\", u"\"", u"\"", u" ", u"\t", u"a", u"b", u"-", u":",
        u"\u00E9", u"\u20AC", u"\U0001F600", std::u16string(1, char16_t(0xDC80))};
    // A fixed seed gives the same sequence on every run, so the round number in a failure is
    // enough to find the case again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 5000; ++round) {
        // Zero to six arguments, so the empty list is covered too.
        Args arguments(random() % 7);
        for (auto& argument : arguments) {
            // Zero to nine picks, which also yields empty arguments. The emoji adds two code
            // units, so an argument can be longer than its number of picks.
            const size_t length = random() % 10;
            for (size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
        }
        ASSERT_TRUE(SplitsBackTo(WinProc::JoinArguments(arguments), arguments)) << "round " << round;
    }
}

class LaunchElevatedTest : public ::testing::Test {
protected:
    // Each Reset gives a new current system, so tests that call it again must also assign this
    // pointer again.
    void SetUp() override { system = &platform::fake::Reset(); }
    // A launch thread that is still running holds its event open, so a test that abandons one has
    // to see it finish before this check.
    void TearDown() override { EXPECT_EQ(platform::fake::OpenEventCount(), 0u); }

    platform::fake::System* system = nullptr;
};

TEST_F(LaunchElevatedTest, AStartReturnsAfterTheHandshakeWithTheShellRequestAsMade) {
    const auto outcome = WinProc::LaunchElevated(
        Program, {u"--input", u"C:\\data\\a b.docx", u"--admin"}, u"", 90000);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"");

    ASSERT_EQ(system->shell.requests.size(), 1u);
    const ShellRequest& r = system->shell.requests[0];
    // 0x540 is 0x40 (keep the process handle) with 0x100 (no async) and 0x400 (no error UI).
    EXPECT_EQ(r.mask, 0x540u);
    EXPECT_EQ(r.window, platform::NullHandle);
    EXPECT_EQ(r.verb, u"runas");
    EXPECT_EQ(r.file, Program);
    EXPECT_TRUE(r.hasParameters);
    EXPECT_EQ(r.parameters, u"\"--input\" \"C:\\data\\a b.docx\" \"--admin\"");
    EXPECT_FALSE(r.hasDirectory);  // null, not an empty string
    EXPECT_EQ(r.show, 1);
    // Made on a launch thread of its own, in a single-threaded apartment of its own that it
    // leaves again; the caller's apartment is not used.
    EXPECT_FALSE(r.onTestThread);
    EXPECT_EQ(r.apartment, platform::CoinitApartmentThreaded | platform::CoinitDisableOle1Dde);
    EXPECT_EQ(system->shell.apartmentsLeft, 1);
    EXPECT_TRUE(system->events.empty());

    // One wait only, with the caller's limit passed on unchanged in milliseconds.
    EXPECT_EQ(system->waitLimits, std::vector<uint32_t>{90000});
    // The handshake event and the started copy's process handle are both closed (TearDown).
}

TEST_F(LaunchElevatedTest, NoArgumentsGiveNullParametersAndADirectoryIsPassedOn) {
    const auto outcome = WinProc::LaunchElevated(u"C:\\tool.exe", {}, u"C:\\work dir", 1000);
    EXPECT_TRUE(outcome.started);
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(system->shell.requests.size(), 1u);
    const ShellRequest& r = system->shell.requests[0];
    EXPECT_FALSE(r.hasParameters);
    EXPECT_TRUE(r.hasDirectory);
    EXPECT_EQ(r.directory, u"C:\\work dir");
    EXPECT_EQ(r.file, u"C:\\tool.exe");
}

TEST_F(LaunchElevatedTest, AFailedShellCallGivesItsOutcome) {
    // Only the exact cancel code, 1223, counts as a refusal by the user; its neighbour 1224 is an
    // ordinary failure with the number in the message. The largest value would print as -1 if it
    // were treated as signed.
    const struct {
        uint32_t error;
        bool cancelled;
        std::u16string message;
    } cases[] = {
        {ErrorCancelled, true, u"elevation was cancelled"},
        {2, false, u"cannot start elevated process: 2"},
        {1224, false, u"cannot start elevated process: 1224"},
        {0xFFFFFFFF, false, u"cannot start elevated process: 4294967295"},  // unsigned
    };
    for (const auto& c : cases) {
        // A new system for each row, so the counts below start from zero.
        system = &platform::fake::Reset();
        system->shell.error = c.error;
        const auto outcome = WinProc::LaunchElevated(Program, {u"--admin"}, u"", 90000);
        // Completed means that the shell answered, whether or not the program started.
        EXPECT_TRUE(outcome.completed) << c.error;
        EXPECT_FALSE(outcome.started) << c.error;
        EXPECT_EQ(outcome.cancelled, c.cancelled) << c.error;
        EXPECT_EQ(outcome.message, c.message) << c.error;
        EXPECT_EQ(system->shell.requests.size(), 1u) << c.error;
        EXPECT_EQ(system->shell.apartmentsLeft, 1) << c.error;
    }
}

TEST_F(LaunchElevatedTest, TheLaunchThreadLeavesOnlyAnApartmentThatItEntered) {
    // SFalse says that the thread was already initialized, yet it still has to be balanced, so one
    // leave is expected. After RpcEChangedMode no apartment was entered, hence 0 for both. The 0x6
    // is apartment-threaded (0x2) with OLE1 DDE disabled (0x4).
    const struct {
        platform::HResult result;
        uint32_t apartment;
        int left;
    } cases[] = {
        {platform::SOk, 0x6, 1},
        {platform::SFalse, 0x6, 1},
        {RpcEChangedMode, 0, 0},
    };
    for (const auto& c : cases) {
        system = &platform::fake::Reset();
        system->coInitializeResult = c.result;
        const auto outcome = WinProc::LaunchElevated(Program, {}, u"", 90000);
        EXPECT_TRUE(outcome.started) << c.result;  // the shell is called either way
        ASSERT_EQ(system->shell.requests.size(), 1u);
        EXPECT_EQ(system->shell.requests[0].apartment, c.apartment) << c.result;
        EXPECT_EQ(system->shell.apartmentsLeft, c.left) << c.result;
    }
}

TEST_F(LaunchElevatedTest, AShellCallPastTheLimitGivesAFreshTimeOutOutcome) {
    // Set before the launch, so that the shell call cannot return ahead of the limit.
    system->shell.blocks = true;
    const auto outcome = WinProc::LaunchElevated(Program, {u"--admin"}, u"", 999);
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"elevation request did not complete within 0 s");

    // The abandoned thread is still in the shell call; answered now, it writes its outcome and
    // signals into the event and outcome that it still co-owns, then frees them.
    system->shell.WaitForRequests(1);
    // Set before Release, so that the blocked call returns with this error.
    system->shell.error = ErrorCancelled;
    system->shell.Release();
    // The request, with its share of the event, is destroyed when the thread function returns,
    // after CoUninitialize. Once no event is open, the apartment count is therefore final.
    platform::fake::WaitUntilNoOpenEvents();
    EXPECT_EQ(system->shell.apartmentsLeft, 1);
    // The late cancellation went to the shared outcome; the one returned at the time-out is a
    // separate object and keeps its text.
    EXPECT_EQ(outcome.message, u"elevation request did not complete within 0 s");
}

TEST_F(LaunchElevatedTest, AnAbandonedThreadMayFinishAfterTheSystemWasReset) {
    system->shell.blocks = true;
    const auto outcome = WinProc::LaunchElevated(Program, {}, u"", 20);
    EXPECT_FALSE(outcome.completed);
    system->shell.WaitForRequests(1);
    // Holding the old script keeps it readable after Reset has replaced the current system.
    const std::shared_ptr<platform::fake::ShellScript> old = system->shellState;

    system = &platform::fake::Reset();  // lets the blocked call return into a script of its own
    platform::fake::WaitUntilNoOpenEvents();
    // The launch thread wrote to this script too, so it is read under its lock.
    std::lock_guard<std::mutex> lock(old->mutex);
    EXPECT_EQ(old->requests.size(), 1u);
    EXPECT_EQ(old->apartmentsLeft, 1);
    // The late call must leave no trace in the new system, or it would disturb whichever test runs
    // next.
    EXPECT_TRUE(system->shell.requests.empty());
}

TEST_F(LaunchElevatedTest, TheTimeOutTextCountsWholeSecondsOfTheLimit) {
    // The division drops the remainder: 1999 gives 1, 999 gives 0, and 4294967294 gives 4294967.
    // That last limit is one below the value that Windows takes as an endless wait.
    const struct {
        uint32_t limitMs;
        uint32_t waitResult;
        std::u16string message;
    } cases[] = {
        {90000, platform::WaitTimeout, u"elevation request did not complete within 90 s"},
        {1500, platform::WaitTimeout, u"elevation request did not complete within 1 s"},
        {1999, platform::WaitTimeout, u"elevation request did not complete within 1 s"},
        {999, platform::WaitTimeout, u"elevation request did not complete within 0 s"},
        {0, platform::WaitTimeout, u"elevation request did not complete within 0 s"},
        {0xFFFFFFFE, platform::WaitTimeout, u"elevation request did not complete within 4294967 s"},
        // A failed wait is given up on in the same way.
        {1500, platform::WaitFailed, u"elevation request did not complete within 1 s"},
    };
    for (const auto& c : cases) {
        system = &platform::fake::Reset();
        system->shell.blocks = true;
        // The result of the wait is scripted, so the long limits need not pass in real time.
        system->waitAnswer = c.waitResult;
        const auto outcome = WinProc::LaunchElevated(Program, {u"--admin"}, u"", c.limitMs);
        EXPECT_FALSE(outcome.completed) << c.limitMs;
        EXPECT_FALSE(outcome.started) << c.limitMs;
        EXPECT_FALSE(outcome.cancelled) << c.limitMs;
        EXPECT_EQ(outcome.message, c.message) << c.limitMs;
        // Only the message is in seconds; the wait itself gets the undivided limit.
        EXPECT_EQ(system->waitLimits, std::vector<uint32_t>{c.limitMs});
        // The detached thread may not have reached the shell when LaunchElevated returned, so it
        // is finished before its request is counted and before the next row resets the system.
        platform::fake::FinishAbandonedLaunch();
        EXPECT_EQ(system->shell.requests.size(), 1u);
    }
}

TEST_F(LaunchElevatedTest, WithoutAHandshakeEventNoThreadIsStarted) {
    system->eventCreateFails = true;
    const auto outcome = WinProc::LaunchElevated(Program, {u"--admin"}, u"", 90000);
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, u"cannot create the elevation handshake");
    // No shell request and no wait: the function returned as soon as the event could not be
    // created.
    EXPECT_TRUE(system->shell.requests.empty());
    EXPECT_TRUE(system->waitLimits.empty());
}

}  // namespace
