/*
 * Runs ShutdownHolders against a scripted fake of the system and checks both the result it returns
 * and the Restart Manager calls it leaves behind. Each case starts from FreshSystem, then queues
 * list answers and sets codes or hooks before the call, because the first query already consumes
 * the first answer. A hook on a session's end or on the shutdown changes the fake midway, which is
 * how a failure or a process change is placed between two queries. SameHolder, the matching rule
 * behind the counts, is tested at the end without the fake.
 */
#include "filelock/shutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_fixtures.h"
#include "platform/fake/fake_system.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/restart_manager.h"

namespace {

using filelock::KillResult;
using filelock::LockHolder;
using platform::fake::Dir;
using platform::fake::File;
using platform::fake::RmCall;
using platform::fake::RmListAnswer;

// The fake hands out session handles in order: the first query's, the shutdown's, the re-check's.
constexpr uint32_t QuerySession = 41;
constexpr uint32_t ShutdownSession = 42;

// Both advice sentences are spelled out here word for word, so a change of wording in the texts
// has to be repeated in this test.
const std::u16string AdviceNotElevated =
    u"Processes owned by another user or by the system need --admin; run the control again with "
    u"that argument to retry.";
const std::u16string AdviceElevated =
    u"Critical or protected processes cannot be stopped by the Restart Manager even with "
    u"administrator rights.";

// Gives each identifier its own start time: 100 yields 132000001000000000, and the next identifier
// lies 10000000 higher. Adding 1 to such a time therefore never produces another process's start.
uint64_t StartOf(uint32_t pid) { return 132000000000000000ull + pid * 10000000ull; }

// The processes 100, 200, 300 and 400 run; the list entries carry their start times.
platform::fake::System& FreshSystem() {
    // The full qualification is needed: a plain FreshSystem() would name this function and
    // recurse.
    auto& system = platform::fake::FreshSystem();
    for (uint32_t pid : {100u, 200u, 300u, 400u}) {
        platform::fake::FakeProcess process;
        // Must equal the start time that Listing writes for the same identifier, so that an
        // unchanged process is recognised in both queries.
        process.startTime = StartOf(pid);
        // Turns the hundreds into one digit, 100 into "app1" and 400 into "app4"; identifiers of
        // 1000 and above would leave the digits.
        process.image = u"app" + std::u16string(1, static_cast<char16_t>(u'0' + pid / 100));
        system.processes[pid] = process;
    }
    return system;
}

// Builds one successful answer to a list query, with the entries in the order given. An identifier
// may be repeated, and no identifiers at all means that nobody holds the file.
RmListAnswer Listing(const std::vector<uint32_t>& pids, uint32_t rebootReasons = 0) {
    RmListAnswer a;
    for (uint32_t pid : pids) a.entries.push_back(platform::fake::Entry(pid, u"holder", platform::RmUnknownApp, StartOf(pid)));
    a.rebootReasons = rebootReasons;
    return a;
}

// An answer that fails the whole query; its code 5 is the "error 5" expected in the text of the
// row "first query fails".
RmListAnswer ListFailure() {
    RmListAnswer a;
    a.result = 5;
    return a;
}

TEST(ShutdownHolders, NoLongerTheReportedRegularFileOpensNoSession) {
    const struct {
        std::u16string path;
        uint32_t lastError;  // what the attribute query of a path it cannot read leaves
        std::u16string message;
    } cases[] = {
        {File + u".gone", platform::ErrorFileNotFound, u"the selection is not an existing regular file: "},
        {Dir, platform::ErrorSuccess, u"the selection is not an existing regular file: "},
        // The path names another file than the one that was reported.
        {File + u".moved", platform::ErrorFileInvalid, u"the selection is no longer the file that was reported: "},
    };
    for (const auto& c : cases) {
        auto& system = FreshSystem();
        system.fileErrors[c.path] = c.lastError;
        // The stale code is the very one that selects the third message, so reading it in the
        // first two cases would produce the wrong text.
        platform::SetLastError(platform::ErrorFileInvalid);  // a stale code is not read
        const KillResult r = filelock::ShutdownHolders(c.path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.exitCode, 6);
        EXPECT_EQ(r.message, c.message + c.path);
        // The path has to be rejected before the first query, not merely before the shutdown.
        EXPECT_TRUE(system.restartManager.calls.empty());
    }
}

// Every outcome, from the answers of the two queries and of RmShutdown.
TEST(ShutdownHolders, EveryOutcome) {
    struct Row {
        const char* name;
        // A query beyond the last scripted answer finds nobody: "351: the re-check lists nobody"
        // supplies one listing, yet its re-check succeeds with 0 remaining.
        std::vector<RmListAnswer> lists;  // the first query's, then the re-check's
        uint32_t shutdown = 0;            // RmShutdown's answer
        bool elevated = false;
        uint32_t startAfterQuery = 0, registerAfterQuery = 0;  // the shutdown's own session
        KillResult expected;
        // 1 when the run ends with the first query or the second session cannot start, since a
        // failed start is not counted; 2 when registering fails or the shutdown's code leads to no
        // re-check; 3 with a re-check.
        int sessions;         // sessions started, all of them ended
        bool shutdownCalled;
    };
    // Fills KillResult by position, so its fields must keep this order. The two counts have the
    // same type here, and swapping them would still compile.
    auto Result = [](bool ok, int exitCode, std::u16string message, uint64_t closed,
                     uint64_t remaining, bool checked) {
        return KillResult{ok, exitCode, std::move(message), closed, remaining, checked};
    };
    // Expected where the re-check's mask 3 replaces the first query's 1, which alone would have
    // led to the --admin text. That row still expects zero counts and remainingChecked false:
    // after 350 the re-check supplies only its reasons.
    const std::u16string restart350 =
        u"no applications were shut down because a critical process, service, or other-session "
        u"holder requires a system restart (error 350).";
    // Closed counts first-query holders without a match in the re-check; remaining counts whatever
    // the re-check lists. From 100, 200, 300 to 200, 400, the holders 100 and 300 are closed,
    // while 200 and the newcomer 400 remain, so the two sums need not add up to the first list.
    // From 100, 100, 200 to 100, the single 100 matches both earlier entries, leaving one closed
    // and one remaining.
    const Row rows[] = {
        {"first query fails", {ListFailure()}, 0, false, 0, 0,
         Result(false, 1, u"the Restart Manager could not return the list (error 5).", 0, 0, false), 1, false},
        {"nobody listed", {Listing({})}, 0, false, 0, 0, Result(true, 0, u"", 0, 0, true), 1, false},
        {"start fails", {Listing({100})}, 0, false, 1450, 0,
         Result(false, 5, u"the Restart Manager is not available for shutdown (error 1450).", 0, 0, false),
         1, false},
        {"register fails", {Listing({100})}, 0, false, 0, 87,
         Result(false, 1, u"the file could not be registered for shutdown (error 87).", 0, 0, false), 2,
         false},
        {"0: a new process in the re-check", {Listing({100, 200, 300}), Listing({200, 400})}, 0, false, 0, 0,
         Result(true, 0, u"", 2, 2, true), 3, true},
        {"0: one re-check holder keeps two earlier ones", {Listing({100, 100, 200}), Listing({100})}, 0,
         false, 0, 0, Result(true, 0, u"", 1, 1, true), 3, true},
        {"0: the re-check fails", {Listing({100}), ListFailure()}, 0, false, 0, 0,
         Result(true, 0, u"", 0, 0, false), 3, true},
        {"351: the re-check lists nobody", {Listing({100, 200, 300})}, 351, false, 0, 0,
         Result(false, 1,
                u"3 application(s) were closed, and no holders remain, though the Restart Manager "
                u"reported a shutdown error (error 351).",
                3, 0, true),
         3, true},
        {"351: one left", {Listing({100, 200}), Listing({200})}, 351, false, 0, 0,
         Result(false, 1,
                u"1 application(s) were closed, but 1 remaining holder(s) could not be shut down "
                u"(error 351). " + AdviceNotElevated,
                1, 1, true),
         3, true},
        {"351: the re-check fails", {Listing({100}), ListFailure()}, 351, true, 0, 0,
         Result(false, 1, u"the applications could not be shut down (error 351). " + AdviceElevated, 0, 0,
                false),
         3, true},
        {"350: the re-check fails, the first query's reasons", {Listing({100}, 1), ListFailure()}, 350,
         false, 0, 0,
         Result(false, 1,
                u"no applications were shut down because a holder requires administrator rights (error "
                u"350). Run the control again with --admin to retry.",
                0, 0, false),
         3, true},
        {"350: the re-check's reasons", {Listing({100}, 1), Listing({100}, 3)}, 350, false, 0, 0,
         Result(false, 1, restart350, 0, 0, false), 3, true},
        {"another code: no re-check", {Listing({100}), Listing({})}, 5, false, 0, 0,
         Result(false, 1, u"the applications could not be shut down (error 5). " + AdviceNotElevated, 0, 0,
                false),
         2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& system = FreshSystem();
        system.elevated = row.elevated;
        auto& rm = system.restartManager;
        rm.listAnswers.assign(row.lists.begin(), row.lists.end());
        // Queued in every row, including those that end before RmShutdown is reached and never
        // take it.
        rm.shutdownResults.push_back(row.shutdown);
        // The start and register codes are set only once the first query's session has ended; set
        // earlier, they would make that query fail instead of the shutdown.
        rm.onEndSession = [&system, &row](uint32_t session) {
            if (session == QuerySession) {
                system.restartManager.startResult = row.startAfterQuery;
                system.restartManager.registerResult = row.registerAfterQuery;
            }
            // Elevation is asked before the session ends: a later answer must not reach the text.
            if (session == ShutdownSession) system.elevated = true;
        };

        const KillResult r = filelock::ShutdownHolders(File);
        EXPECT_EQ(r.ok, row.expected.ok);
        EXPECT_EQ(r.exitCode, row.expected.exitCode);
        EXPECT_EQ(r.message, row.expected.message);
        EXPECT_EQ(r.closedCount, row.expected.closedCount);
        EXPECT_EQ(r.remainingCount, row.expected.remainingCount);
        EXPECT_EQ(r.remainingChecked, row.expected.remainingChecked);

        // Started and ended must agree in the failing rows too: a session whose registration fails
        // still has to be closed.
        EXPECT_EQ(rm.sessionsStarted, row.sessions);
        EXPECT_EQ(rm.sessionsEnded, row.sessions);
        EXPECT_TRUE(rm.activeSessions.empty());
        EXPECT_EQ(rm.Count(RmCall::Kind::Shutdown), row.shutdownCalled ? 1u : 0u);
        // With a single session, number 42 was never opened, and the checks below would find no
        // end for it.
        if (row.sessions < 2) continue;

        // The shutdown's session: the file alone registered, the forced shutdown without a
        // callback, and the end exactly once, as the very last call.
        size_t ends = 0;
        for (const RmCall& c : rm.calls) {
            if (c.session != ShutdownSession) continue;
            if (c.kind == RmCall::Kind::RegisterResources) {
                EXPECT_EQ(c.files, std::vector<std::u16string>{File});
                EXPECT_EQ(c.applicationCount, 0u);
                EXPECT_EQ(c.serviceCount, 0u);
            }
            if (c.kind == RmCall::Kind::Shutdown) {
                EXPECT_EQ(c.flags, platform::RmForceShutdown);
                EXPECT_FALSE(c.callbackGiven);
            }
            // The comparison adds 1 for an end and 0 for any other call.
            ends += c.kind == RmCall::Kind::EndSession;
        }
        EXPECT_EQ(ends, 1u);
        // In rows with three sessions this also fixes the nesting: the re-check opens and ends its
        // own session while the shutdown's is still open.
        EXPECT_EQ(rm.calls.back().kind, RmCall::Kind::EndSession);
        EXPECT_EQ(rm.calls.back().session, ShutdownSession);
    }
}

// A holder whose identifier went to a new process counts as closed; one whose start time cannot
// be read any more counts as still there.
TEST(ShutdownHolders, CountsReusedIdentifiersAndUnknownStartTimes) {
    auto& system = FreshSystem();
    auto& rm = system.restartManager;
    // No shutdown result is queued, and the fake then reports success. The second listing still
    // carries the old start time for 100, so only the process table can reveal the reuse.
    rm.listAnswers = {Listing({100, 200, 300}), Listing({100, 200})};
    // The changes happen inside RmShutdown, between the two queries; made before the call, they
    // would alter the first list as well and leave nothing to compare.
    rm.onShutdown = [&system] {
        system.processes[100].startTime = StartOf(100) + 1;
        system.processes[200].timesFail = true;
    };
    const KillResult r = filelock::ShutdownHolders(File);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.remainingChecked);
    EXPECT_EQ(r.closedCount, 2u);  // 100 (reused) and 300
    // The new process under 100 is counted here although the old one counts as closed; 200 is the
    // other.
    EXPECT_EQ(r.remainingCount, 2u);
}

TEST(SameHolder, IdentifierAndStartTime) {
    auto H = [](uint32_t pid, bool known, uint64_t start) {
        LockHolder h;
        h.pid = pid;
        h.startTimeKnown = known;
        // An unknown start is stored as 0, which differs from 50 and 51, so a comparison that
        // ignored startTimeKnown would fail the cases with one unknown start.
        h.startTime = known ? start : 0;
        return h;
    };
    // An unknown start is tried on either side, since the rule must hold in both directions, but
    // it never makes up for a different identifier.
    struct Case {
        const char* name;
        LockHolder before, after;
        bool same;
    } cases[] = {
        {"same process", H(7, true, 50), H(7, true, 50), true},
        {"identifier reused", H(7, true, 50), H(7, true, 51), false},
        {"earlier start unknown", H(7, false, 0), H(7, true, 51), true},
        {"later start unknown", H(7, true, 50), H(7, false, 0), true},
        {"both unknown", H(7, false, 0), H(7, false, 0), true},
        {"other identifier, same start", H(7, true, 50), H(8, true, 50), false},
        {"other identifier, unknown", H(7, false, 0), H(8, false, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(filelock::SameHolder(c.before, c.after), c.same) << c.name;
}

}  // namespace
