/*
 * Runs the lock query against a scripted Restart Manager and fake processes. A test takes a fresh
 * system, queues the answers that successive RmGetList calls give, and runs QueryLocks; it then
 * checks the report and, from the recorded calls, what was asked and in which order. Small
 * builders make the scripted answers, and two assertion helpers judge the recorded calls as a
 * whole: the buffer sizes passed in and the single end of the session. The scripting has to come
 * after FreshSystem and before the query.
 */
#include "filelock/lock_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/fake/fake_fixtures.h"
#include "platform/fake/fake_system.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/restart_manager.h"

namespace {

using platform::fake::Dir;
using platform::fake::Entry;
using platform::fake::File;
using platform::fake::FreshSystem;
using platform::fake::RmCall;
using platform::fake::RmListAnswer;

// The identifiers run from 100 upward and so are never 0, which the query would drop: `count`
// entries give `count` holders.
std::vector<platform::RmProcessInfo> Entries(uint32_t count) {
    std::vector<platform::RmProcessInfo> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(Entry(100 + i));
    return out;
}

// The entries go with the error on purpose: a call that answers ERROR_MORE_DATA may still have
// filled part of the buffer, and the query uses that part when a truncated list runs out of
// attempts.
RmListAnswer MoreData(uint32_t needed, std::vector<platform::RmProcessInfo> entries = {}) {
    RmListAnswer a;
    a.result = platform::ErrorMoreData;
    a.needed = needed;
    a.entries = std::move(entries);
    return a;
}

// `result` keeps its default, which stands for success; only the two other builders set it.
RmListAnswer Success(std::vector<platform::RmProcessInfo> entries, uint32_t rebootReasons = 0) {
    RmListAnswer a;
    a.entries = std::move(entries);
    a.rebootReasons = rebootReasons;
    return a;
}

RmListAnswer Failure(uint32_t result) {
    RmListAnswer a;
    a.result = result;
    return a;
}

// The capacities passed to each RmGetList call; both counts must always be the capacity.
::testing::AssertionResult ListCapacities(const platform::fake::RestartManagerScript& rm,
                                          const std::vector<uint32_t>& expected) {
    std::vector<uint32_t> got;
    for (const auto& c : rm.calls) {
        // The other kinds of call are passed over, so `got` holds one capacity for each list call,
        // in call order. Its length therefore also proves the number of attempts.
        if (c.kind != RmCall::Kind::GetList) continue;
        if (c.neededIn != c.filledIn || !c.bufferGiven)
            return ::testing::AssertionFailure() << "needed " << c.neededIn << " and filled " << c.filledIn
                                                 << " passed in differ, or no buffer";
        got.push_back(c.filledIn);
    }
    if (got == expected) return ::testing::AssertionSuccess();
    auto show = [](const std::vector<uint32_t>& v) {
        std::string s;
        for (uint32_t n : v) s += std::to_string(n) + " ";
        return s;
    };
    return ::testing::AssertionFailure() << "capacities " << show(got) << "expected " << show(expected);
}

// A session that was started is ended exactly once, by one RmEndSession call on its handle.
::testing::AssertionResult EndedOnce(const platform::fake::RestartManagerScript& rm) {
    // The calls are counted as well as the ended sessions. QueryLocks ends its session itself and
    // the destructor then calls end() again, so a missing guard there would show up as a second
    // call.
    if (rm.sessionsStarted != 1 || rm.sessionsEnded != 1 || rm.Count(RmCall::Kind::EndSession) != 1 ||
        !rm.activeSessions.empty())
        return ::testing::AssertionFailure() << "started " << rm.sessionsStarted << ", ended "
                                             << rm.sessionsEnded << " by "
                                             << rm.Count(RmCall::Kind::EndSession) << " calls";
    return ::testing::AssertionSuccess();
}

TEST(QueryLocks, ANonRegularFileMakesNoRestartManagerCall) {
    const std::u16string notAFile = u"the selection is not an existing regular file: ";
    const struct {
        std::u16string path;
        uint32_t lastError;
        FileCheck check;
        std::u16string message;
    } cases[] = {
        {Dir, platform::ErrorSuccess, FileCheck::BeforeReport, notAFile},
        {File + u".missing", platform::ErrorFileNotFound, FileCheck::BeforeReport, notAFile},
        // A path that names another file is "no longer" the reported one only once there was a report.
        {File + u".moved", platform::ErrorFileInvalid, FileCheck::BeforeReport, notAFile},
        {File + u".moved", platform::ErrorFileInvalid, FileCheck::AfterReport,
         u"the selection is no longer the file that was reported: "},
    };
    // The two ".moved" rows differ only in `check`, so the wording must come from it and not from
    // the error code alone.
    for (const auto& c : cases) {
        const std::u16string& path = c.path;
        auto& system = FreshSystem();
        // Not the value the fake starts with, so a report that was returned before the elevation
        // was read would fail below.
        system.elevated = true;
        system.fileErrors[path] = c.lastError;
        // The rows before a report use the overload with one argument, which covers its default
        // too.
        const filelock::LockReport report = c.check == FileCheck::BeforeReport
                                                ? filelock::QueryLocks(path)
                                                : filelock::QueryLocks(path, c.check);
        EXPECT_FALSE(report.ok);
        // Exit codes are written as plain numbers in these tests, so changing a constant fails
        // here instead of passing unnoticed.
        EXPECT_EQ(report.exitCode, 6);
        EXPECT_EQ(report.message, c.message + path);
        EXPECT_EQ(report.path, path);
        EXPECT_TRUE(report.elevated) << "taken before the check";
        EXPECT_TRUE(system.restartManager.calls.empty());
    }
}

TEST(QueryLocks, AFileNobodyHoldsIsASuccessWithNoHolders) {
    auto& system = FreshSystem();
    // Nothing is scripted for the list, and the fake then answers with an empty one.
    const filelock::LockReport report = filelock::QueryLocks(File);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_TRUE(report.message.empty());
    EXPECT_EQ(report.path, File);
    EXPECT_TRUE(report.holders.empty());
    EXPECT_FALSE(report.elevated);

    const auto& calls = system.restartManager.calls;
    // Start, register, list, end. It is an ASSERT because the checks below index the calls and
    // would run past a shorter record.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, RmCall::Kind::StartSession);
    EXPECT_EQ(calls[0].flags, 0u);
    EXPECT_EQ(calls[1].kind, RmCall::Kind::RegisterResources);
    EXPECT_EQ(calls[1].session, calls[0].session);
    EXPECT_EQ(calls[1].files, std::vector<std::u16string>{File}) << "the path unchanged";
    EXPECT_EQ(calls[1].applicationCount, 0u);
    EXPECT_EQ(calls[1].serviceCount, 0u);
    EXPECT_EQ(calls[2].kind, RmCall::Kind::GetList);
    EXPECT_EQ(calls[3].kind, RmCall::Kind::EndSession);
    EXPECT_EQ(calls[3].session, calls[0].session);
    // One call with the initial capacity is enough, since an empty list needs no growth.
    EXPECT_TRUE(ListCapacities(system.restartManager, {16}));
    EXPECT_TRUE(EndedOnce(system.restartManager));
}

// The capacity of each call follows from the need reported by the call before it, with 16 as the
// floor and 4096 as the cap. Needs of 17 to 22 are thus met with 16, 17, 18, 19, 20 and 21: the
// buffer grows after each answer, but the need of 22 arrives with the sixth and last attempt and
// is never tried.
TEST(QueryLocks, ListLoop) {
    // Holds the attempt limit as text, so a change of MaxListAttempts has to be made here as well
    // as in the capacity lists of the rows.
    const std::u16string changing =
        u"the list of users kept changing while it was being read and could not be captured in 6 "
        u"attempts. Run the control again to retry.";
    struct Case {
        const char* what;
        std::vector<RmListAnswer> answers;
        bool ok;
        std::u16string message;
        size_t holders;
        bool truncated;
        std::vector<uint32_t> capacities;
    } cases[] = {
        {"20 holders: one ERROR_MORE_DATA, then the buffer fits",
         {MoreData(20), Success(Entries(20))}, true, u"", 20, false, {16, 20}},
        {"ERROR_MORE_DATA asking for nothing is an empty list", {MoreData(0)}, true, u"", 0, false, {16}},
        {"a need under the capacity keeps the buffer and counts as an attempt",
         {MoreData(5), Success(Entries(3))}, true, u"", 3, false, {16, 16}},
        {"six answers of 5 under capacity 16 use up the attempts",
         std::vector<RmListAnswer>(6, MoreData(5)), false, changing, 0, false, {16, 16, 16, 16, 16, 16}},
        {"a growing list six times over fails with the attempt count",
         {MoreData(17), MoreData(18), MoreData(19), MoreData(20), MoreData(21), MoreData(22)},
         false, changing, 0, false, {16, 17, 18, 19, 20, 21}},
        {"more than 4096: capped, and the sixth answer still gives 4096 holders",
         std::vector<RmListAnswer>(6, MoreData(5000, Entries(4096))), true, u"", 4096, true,
         {16, 4096, 4096, 4096, 4096, 4096}},
        {"more than 4096, and the last answer filled only three entries: the zero-filled rest holds nothing",
         std::vector<RmListAnswer>(6, MoreData(5000, Entries(3))), true, u"", 3, true,
         {16, 4096, 4096, 4096, 4096, 4096}},
        {"an entry with process id 0 is no holder", {Success({Entry(0), Entry(7), Entry(0)})}, true, u"", 1,
         false, {16}},
        // The cap itself: a list of exactly 4096 fits, one more is cut.
        {"exactly 4096 is not truncated", {MoreData(4096), Success(Entries(4096))}, true, u"", 4096, false,
         {16, 4096}},
        {"4097 is truncated", {MoreData(4097), Success(Entries(4096))}, true, u"", 4096, true, {16, 4096}},
        {"truncated, then the list fits on a later call",
         {MoreData(5000), Success(Entries(30))}, true, u"", 30, true, {16, 4096}},
        {"truncated stays set when a failure follows",
         {MoreData(5000), Failure(5)}, false, u"the Restart Manager could not return the list (error 5).",
         0, true, {16, 4096}},
        {"another result fails at once", {Failure(87)}, false,
         u"the Restart Manager could not return the list (error 87).", 0, false, {16}},
        {"the code is written unsigned",
         {Failure(0x80070005u)}, false,
         u"the Restart Manager could not return the list (error 2147942405).", 0, false, {16}},
        {"ERROR_MORE_DATA after a growth, then success", {MoreData(40), MoreData(30), Success(Entries(25))},
         true, u"", 25, false, {16, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& system = FreshSystem();
        // The answers are used up in order, one for each list call.
        for (const auto& a : c.answers) system.restartManager.listAnswers.push_back(a);
        const filelock::LockReport report = filelock::QueryLocks(File);
        EXPECT_EQ(report.ok, c.ok);
        EXPECT_EQ(report.exitCode, c.ok ? 0 : 1);
        // Compared as bytes, so that a mismatch prints as readable text.
        EXPECT_EQ(Utf16ToBytes(report.message), Utf16ToBytes(c.message));
        EXPECT_EQ(report.holders.size(), c.holders);
        EXPECT_EQ(report.truncated, c.truncated);
        EXPECT_EQ(report.rebootReasons, 0u);
        EXPECT_TRUE(ListCapacities(system.restartManager, c.capacities));
        // Holds for the failing rows as well: those return before the query's own end call, and
        // the destructor has to do it.
        EXPECT_TRUE(EndedOnce(system.restartManager));
    }
}

TEST(QueryLocks, KeepsTheRestartManagersOrderAndTheLastRebootReasons) {
    auto& system = FreshSystem();
    // The identifiers are out of numeric order, so sorting them would be noticed. The answer in
    // front carries no reboot reasons; 0x14 can come only from the final call.
    system.restartManager.listAnswers = {MoreData(17), Success({Entry(30), Entry(10), Entry(20)}, 0x14)};
    const filelock::LockReport report = filelock::QueryLocks(File);
    ASSERT_TRUE(report.ok);
    ASSERT_EQ(report.holders.size(), 3u);
    EXPECT_EQ(report.holders[0].pid, 30u);
    EXPECT_EQ(report.holders[1].pid, 10u);
    EXPECT_EQ(report.holders[2].pid, 20u);
    EXPECT_EQ(report.rebootReasons, 0x14u);
}

TEST(QueryLocks, AFilledCountOverTheCapacityIsCappedAtIt) {
    auto& system = FreshSystem();
    RmListAnswer answer = Success(Entries(16));
    // Claims far more entries than the 16 the buffer holds. Without the cap in ReadList the holder
    // loop would read beyond its end.
    answer.filled = 999;
    system.restartManager.listAnswers = {answer};
    EXPECT_EQ(filelock::QueryLocks(File).holders.size(), 16u);
}

TEST(QueryLocks, SessionFailures) {
    {
        auto& system = FreshSystem();
        system.restartManager.startResult = 5;
        const filelock::LockReport report = filelock::QueryLocks(File);
        EXPECT_FALSE(report.ok);
        // This 5 and the scripted error 5 are unrelated. The exit code stands for an unavailable
        // Restart Manager whatever error the start gave, and the error itself appears only in the
        // message.
        EXPECT_EQ(report.exitCode, 5);
        EXPECT_EQ(report.message, u"the Restart Manager is not available on this system (error 5).");
        EXPECT_EQ(system.restartManager.calls.size(), 1u) << "nothing after the failed start, no end";
        EXPECT_EQ(system.restartManager.sessionsEnded, 0);
    }
    {
        auto& system = FreshSystem();
        system.restartManager.registerResult = 87;
        // Never consumed: the two entries are there so that a query that went on after the failed
        // registration would show holders.
        system.restartManager.listAnswers = {Success(Entries(2))};
        const filelock::LockReport report = filelock::QueryLocks(File);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.exitCode, 1);
        EXPECT_EQ(report.message, u"the file could not be registered with the Restart Manager (error 87).");
        EXPECT_TRUE(report.holders.empty());
        EXPECT_EQ(system.restartManager.Count(RmCall::Kind::GetList), 0u);
        // The start succeeded here, so unlike in the block above there is a session to end.
        EXPECT_TRUE(EndedOnce(system.restartManager));
    }
}

TEST(RestartManagerSession, StartEndsTheActiveSessionAndAFailedStartLeavesNone) {
    auto& system = FreshSystem();
    {
        filelock::RestartManagerSession session;
        EXPECT_EQ(session.start(), 0u);
        // Kept to show that the second start gives a new session and not the old handle again.
        const uint32_t first = session.handle();
        EXPECT_TRUE(session.active());
        EXPECT_EQ(session.start(), 0u);
        EXPECT_NE(session.handle(), first);
        EXPECT_EQ(system.restartManager.sessionsEnded, 1) << "the first session ended by the restart";

        // start() ends the active session before it tries a new one, so a failed start loses the
        // old session too: the ended count goes from 1 to 2 and the handle returns to 0.
        system.restartManager.startResult = 1168;
        EXPECT_EQ(session.start(), 1168u);
        EXPECT_FALSE(session.active());
        EXPECT_EQ(session.handle(), 0u);
        EXPECT_EQ(system.restartManager.sessionsEnded, 2);
        session.end();  // nothing to end
        // Still 2, which shows that ending an inactive session does not reach the Restart Manager.
        EXPECT_EQ(system.restartManager.Count(RmCall::Kind::EndSession), 2u);

        // Opens one more session, so that the end of the block has something for the destructor to
        // end.
        system.restartManager.startResult = 0;
        EXPECT_EQ(session.start(), 0u);
    }
    // Four calls to start() were made, but the failed one opened nothing.
    EXPECT_EQ(system.restartManager.sessionsStarted, 3);
    EXPECT_EQ(system.restartManager.sessionsEnded, 3) << "destruction ends the last one";
    EXPECT_TRUE(system.restartManager.activeSessions.empty());
}

// Only the space and the codes 9 to 13 are trimmed, and only at the ends. The longest row has 255
// units, which leaves the last of the array's 256 for the terminator.
TEST(QueryLocks, NameTrimming) {
    struct Case {
        const char* what;
        std::u16string appName;
        std::u16string displayName;
    } cases[] = {
        {"two spaces in front, tab CR LF behind", u"  Budget Editor\t\r\n", u"Budget Editor"},
        {"whitespace inside stays", u"Budget \t Editor", u"Budget \t Editor"},
        {"vertical tab and form feed count", u"\v\fEditor\f\v", u"Editor"},
        {"spaces only", u"     ", u"(unnamed)"},
        {"empty", u"", u"(unnamed)"},
        {"a no-break space at either end stays", u"\u00A0Editor\u00A0", u"\u00A0Editor\u00A0"},
        {"other Unicode spaces stay", u"\u2003Editor\u3000", u"\u2003Editor\u3000"},
        {"U+001C is not whitespace here", u"\x1C" u"Editor", u"\x1C" u"Editor"},
        {"the longest name the entry holds", std::u16string(255, u'n'), std::u16string(255, u'n')},
    };
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        system.restartManager.listAnswers = {Success({Entry(7, c.appName)})};
        const filelock::LockReport report = filelock::QueryLocks(File);
        // Stops the test before the index below if the entry did not become a holder.
        ASSERT_EQ(report.holders.size(), 1u) << c.what;
        EXPECT_EQ(Utf16ToBytes(report.holders[0].displayName), Utf16ToBytes(c.displayName)) << c.what;
    }
}

TEST(QueryLocks, ANameWithoutTerminatorIsTakenToTheEndOfItsArray) {
    auto& system = FreshSystem();
    platform::RmProcessInfo e = Entry(7);
    // Overwrites the terminator too, so the search runs to the end of the array and all 256 units
    // become the name.
    for (auto& ch : e.appName) ch = u'x';
    system.restartManager.listAnswers = {Success({e})};
    EXPECT_EQ(filelock::QueryLocks(File).holders.at(0).displayName, std::u16string(256, u'x'));
}

// The types without a label of their own and the values outside the known set both end in the
// general label, so an unfamiliar number is never an error.
TEST(QueryLocks, TypeLabels) {
    struct Case {
        uint32_t type;
        std::u16string label;
    } cases[] = {
        {platform::RmUnknownApp, u"Application"},
        {platform::RmMainWindow, u"Application"},
        {platform::RmOtherWindow, u"Application"},
        {platform::RmService, u"Service"},
        {platform::RmExplorer, u"Windows Explorer"},
        {platform::RmConsole, u"Console application"},
        {platform::RmCritical, u"Critical system process"},
        {6, u"Application"},
        {999, u"Application"},
        {0xFFFFFFFFu, u"Application"},
    };
    auto& system = FreshSystem();
    std::vector<platform::RmProcessInfo> entries;
    // All rows share the identifier 1. The query neither merges nor reorders entries, so holder i
    // belongs to row i.
    for (const auto& c : cases) entries.push_back(Entry(1, u"x", c.type));
    system.restartManager.listAnswers = {Success(entries)};
    const filelock::LockReport report = filelock::QueryLocks(File);
    ASSERT_EQ(report.holders.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Utf16ToBytes(report.holders[i].typeLabel), Utf16ToBytes(cases[i].label))
            << "type " << cases[i].type;
}

// Reuse needs a reported time other than 0 and a readable creation time that differs from it; a
// difference of one unit, 100 nanoseconds, is enough. If either time is missing, the process
// counts as the same one and its image is read if it can be. In the last row the creation time 0
// is known and differs from Start, so it means reuse.
TEST(QueryLocks, ProcessDetailsAndTheReuseRule) {
    constexpr uint64_t Start = 133541000470000000;  // 2024-03-05 08:14:07 UTC
    const std::u16string Image = u"/opt/budget/editor";
    struct Case {
        const char* what;
        uint64_t reported;     // the Restart Manager's start time
        bool known;            // the process exists and can be opened
        uint64_t current;      // its creation time
        bool timesFail;
        std::u16string image;
        // expected
        bool startTimeKnown;
        // It is 0 both for an unknown time and for a real creation time of 0; the flag above tells
        // the two apart.
        uint64_t startTime;
        bool pidReused;
        std::u16string executable;
    } cases[] = {
        {"same start time: the image is read", Start, true, Start, false, Image, true, Start, false, Image},
        {"another start time: reused, no image", Start, true, Start + 1, false, Image, true, Start + 1,
         true, u""},
        {"a reported time of 0 never means reuse", 0, true, Start, false, Image, true, Start, false, Image},
        {"cannot be opened: nothing known, never reused", Start, false, 0, false, u"", false, 0, false, u""},
        {"times unreadable: the image is still read", Start, true, Start + 1, true, Image, false, 0, false,
         Image},
        {"an empty image is not known", Start, true, Start, false, u"", true, Start, false, u""},
        {"a creation time of 0 is still known", Start, true, 0, false, Image, true, 0, true, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& system = FreshSystem();
        // A process that cannot be opened is simply left out of the fake's table.
        if (c.known) {
            platform::fake::FakeProcess p;
            p.startTime = c.current;
            p.timesFail = c.timesFail;
            p.image = c.image;
            system.processes[4312] = p;
        }
        system.restartManager.listAnswers = {Success({Entry(4312, u"Budget Editor", 1, c.reported)})};
        const filelock::LockReport report = filelock::QueryLocks(File);
        ASSERT_EQ(report.holders.size(), 1u);
        const filelock::LockHolder& h = report.holders[0];
        EXPECT_EQ(h.pid, 4312u);
        EXPECT_EQ(h.startTimeKnown, c.startTimeKnown);
        EXPECT_EQ(h.startTime, c.startTime);
        EXPECT_EQ(h.pidReused, c.pidReused);
        EXPECT_EQ(Utf16ToBytes(h.executable), Utf16ToBytes(c.executable));
        // The flag and the text have to agree: an empty path is never reported as known.
        EXPECT_EQ(h.executableKnown, !c.executable.empty());
        EXPECT_TRUE(system.processHandles.empty()) << "every process handle closed";
    }
}

TEST(QueryLocks, OpensEachProcessAtMostTwiceWithLimitedRights) {
    auto& system = FreshSystem();
    platform::fake::FakeProcess p;
    p.startTime = 42;
    p.image = u"/bin/editor";
    system.processes[9] = p;
    platform::fake::FakeProcess secondOpenFails = p;
    // The first open, for the times, succeeds and the second, for the image, fails. The holder
    // thus keeps its start time but has no executable.
    secondOpenFails.opensBeforeFailure = 1;
    system.processes[10] = secondOpenFails;
    // The reported time 42 equals the start time of both processes. With any other value but 0
    // they would count as reused, and the second open under test would not happen.
    system.restartManager.listAnswers = {Success({Entry(9, u"a", 0, 42), Entry(10, u"b", 0, 42)})};

    const filelock::LockReport report = filelock::QueryLocks(File);
    ASSERT_EQ(report.holders.size(), 2u);
    EXPECT_TRUE(report.holders[0].executableKnown);
    EXPECT_TRUE(report.holders[1].startTimeKnown);
    EXPECT_FALSE(report.holders[1].executableKnown) << "the second open failed";

    using Kind = platform::fake::ProcessCall::Kind;
    std::vector<Kind> kinds;
    for (const auto& call : system.processCalls) {
        kinds.push_back(call.kind);
        if (call.kind == Kind::Open) {
            EXPECT_EQ(call.access, platform::ProcessQueryLimitedInformation);
            EXPECT_FALSE(call.inherit);
        }
        if (call.kind == Kind::Image) {
            EXPECT_EQ(call.flags, 0u);
            // The whole scratch buffer, counted in UTF-16 units and not in bytes.
            EXPECT_EQ(call.sizeIn, 32768u);
        }
    }
    // Four calls for process 9, then three for process 10. Its failed second open is recorded as
    // well, and no image call follows it. The times come before the image because they decide
    // whether the image is read at all.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Open, Kind::Times, Kind::Open, Kind::Image, Kind::Open,
                                        Kind::Times, Kind::Open}));
    EXPECT_TRUE(system.processHandles.empty());
}

}  // namespace
