/*
 * Compares the output of BuildReportText with literal texts, line ends and blank lines included.
 * The helpers build holders and reports with fixed defaults, so a test spells out only what
 * matters to it. The fake platform supplies the time zone offset and can make either time
 * conversion fail; Reset() therefore comes before a report is built, and any such setting between
 * the two. Where a report would be long, only its end or a telling fragment is checked.
 */
#include "filelock/report_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/common/utf8.h"
#include "platform/fake/fake_system.h"

namespace {

// Counts 100-nanosecond units from the start of 1601, so 10000000 make a second. The value is a
// whole number of seconds, which lets a case add a fraction without reaching the next one.
constexpr uint64_t March5At081407Utc = 133541000470000000;

// Leaving out the path makes an unreadable holder, because executableKnown follows from it. A test
// that needs a known but empty path sets the flag afterwards.
filelock::LockHolder Holder(std::u16string type, std::u16string name, uint32_t pid,
                            std::u16string executable = u"") {
    filelock::LockHolder h;
    h.typeLabel = std::move(type);
    h.displayName = std::move(name);
    h.pid = pid;
    h.executable = std::move(executable);
    h.executableKnown = !h.executable.empty();
    return h;
}

// The path is the same in each report, so the expected texts can share their first line.
filelock::LockReport Report(std::vector<filelock::LockHolder> holders, bool elevated = false,
                            bool truncated = false) {
    filelock::LockReport r;
    r.ok = true;
    r.exitCode = 0;
    r.path = u"C:\\Data\\budget.xlsx";
    r.holders = std::move(holders);
    r.elevated = elevated;
    r.truncated = truncated;
    return r;
}

// The holders differ only in their pid, 1 up to `count`, which is how a test tells which entry
// came last.
std::vector<filelock::LockHolder> Readable(size_t count) {
    std::vector<filelock::LockHolder> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(Holder(u"Application", u"App", static_cast<uint32_t>(i + 1), u"C:\\app.exe"));
    return out;
}

// Compares as UTF-8 so that a failure prints both texts readably.
::testing::AssertionResult SameText(const std::u16string& got, const std::u16string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got\n" << Utf16ToBytes(got) << "\nexpected\n"
                                         << Utf16ToBytes(expected);
}

// The size test has to come first: with a longer tail the subtraction would wrap, and compare
// throws for a position beyond the end.
bool EndsWith(const std::u16string& s, const std::u16string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(BuildReportText, TheWorkedExampleByteForByte) {
    auto& system = platform::fake::Reset();
    system.localOffsetMinutes = 60;  // a fixed zone one hour east of UTC
    filelock::LockHolder editor = Holder(u"Application", u"Budget Editor", 4312,
                                         u"C:\\Program Files\\Budget Editor\\editor.exe");
    // Only the editor gets a start time: 08:14:07 UTC plus 60 minutes is the 09:14:07 expected
    // below. The indexer has neither time nor path, so it shows no Started line and brings on the
    // closing remark.
    editor.startTimeKnown = true;
    editor.startTime = March5At081407Utc;
    const filelock::LockHolder indexer = Holder(u"Service", u"Search Indexer", 1180);

    const std::u16string expected =
        u"File: C:\\Data\\budget.xlsx\r\n"
        u"\r\n"
        u"2 application(s) using this file:\r\n"
        u"\r\n"
        u"1. Application\r\n"
        u"   Name: Budget Editor\r\n"
        u"   PID:  4312\r\n"
        u"   Executable: C:\\Program Files\\Budget Editor\\editor.exe\r\n"
        u"   Started: 2024-03-05 09:14:07\r\n"
        u"\r\n"
        u"2. Service\r\n"
        u"   Name: Search Indexer\r\n"
        u"   PID:  1180\r\n"
        u"   Executable: not accessible\r\n"
        u"\r\n"
        u"Some details need administrator rights.\r\n";
    EXPECT_TRUE(SameText(filelock::BuildReportText(Report({editor, indexer})), expected));
}

TEST(BuildReportText, NoHolders) {
    platform::fake::Reset();
    // Elevated, yet no remark on rights follows, because that needs a listed holder with an
    // unreadable executable.
    EXPECT_TRUE(SameText(filelock::BuildReportText(Report({}, true)),
                         u"File: C:\\Data\\budget.xlsx\r\n\r\n"
                         u"No application reported.\r\n"
                         u"A driver, a protected process or another user session may still be using "
                         u"this file.\r\n"));
    // A truncated empty list (which the query never gives) still says so.
    EXPECT_TRUE(EndsWith(filelock::BuildReportText(Report({}, false, true)),
                         u"this file.\r\nOnly the first 4096 applications are listed.\r\n\r\n"));
}

TEST(BuildReportText, ListsAtMostThreeHolders) {
    platform::fake::Reset();
    // Exactly at the limit: the third entry is still written, and no "... and" line follows.
    const std::u16string three = filelock::BuildReportText(Report(Readable(3)));
    EXPECT_NE(three.find(u"3 application(s) using this file:\r\n\r\n1. "), std::u16string::npos);
    EXPECT_NE(three.find(u"\r\n3. Application\r\n"), std::u16string::npos);
    EXPECT_EQ(three.find(u"... and"), std::u16string::npos);
    EXPECT_TRUE(EndsWith(three, u"   PID:  3\r\n   Executable: C:\\app.exe\r\n\r\n"));

    const std::u16string four = filelock::BuildReportText(Report(Readable(4)));
    // Would match the number of a fourth entry. The heading "4 application(s)" has no full stop
    // after its 4 and so cannot match.
    EXPECT_EQ(four.find(u"4. "), std::u16string::npos);
    EXPECT_TRUE(EndsWith(four, u"   PID:  3\r\n   Executable: C:\\app.exe\r\n\r\n"
                               u"... and 1 more application(s) using this file (3 of 4 shown).\r\n\r\n"));
}

TEST(BuildReportText, ATruncatedListOf4096) {
    platform::fake::Reset();
    auto holders = Readable(4096);
    // The second holder is among the three listed, so it counts towards the closing remark; after
    // the third it would have no effect.
    holders[1].executable.clear();
    holders[1].executableKnown = false;
    const std::u16string text = filelock::BuildReportText(Report(holders, true, true));
    // Fixes the order of the three closing parts: holders left out by the display limit (4096 - 3
    // = 4093), then the query's cap, then the remark on rights.
    EXPECT_TRUE(EndsWith(text, u"\r\n\r\n"
                               u"... and 4093 more application(s) using this file (3 of 4096 shown).\r\n"
                               u"\r\n"
                               u"Only the first 4096 applications are listed.\r\n"
                               u"\r\n"
                               u"Some details are not readable even with administrator rights.\r\n"));
}

// Tells a missing line from an empty value: an unknown time leaves the line out, while a known
// time of 0 or a failed conversion keeps the label with nothing after it.
TEST(BuildReportText, StartedLineRules) {
    struct Case {
        const char* what;
        bool known;
        // 864000000000 is 86400 seconds of 10000000 units, one day after 1601-01-01. Adding
        // 9999999 to a whole second stays one unit short of the next, so the text still ends in
        // :07.
        uint64_t startTime;
        // Added to UTC: -540 minutes takes 08:14:07 back to 23:14:07 on the day before.
        int64_t offsetMinutes;
        // Each flag fails one of the two conversion steps, and the visible result is the same for
        // both.
        bool localFails, splitFails;
        std::u16string block;  // from the PID line on
    } cases[] = {
        {"unknown: no line", false, 0, 0, false, false, u"   PID:  5\r\n   Executable: C:\\a.exe\r\n\r\n"},
        {"known 0: an empty value", true, 0, 0, false, false,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: \r\n\r\n"},
        {"UTC", true, March5At081407Utc, 0, false, false,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: 2024-03-05 08:14:07\r\n\r\n"},
        {"west of UTC, the day before", true, March5At081407Utc, -9 * 60, false, false,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: 2024-03-04 23:14:07\r\n\r\n"},
        {"milliseconds are not shown", true, March5At081407Utc + 9999999, 0, false, false,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: 2024-03-05 08:14:07\r\n\r\n"},
        {"small years keep four digits", true, 864000000000, 0, false, false,  // 1601-01-02
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: 1601-01-02 00:00:00\r\n\r\n"},
        {"local conversion fails: empty value", true, March5At081407Utc, 0, true, false,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: \r\n\r\n"},
        {"calendar split fails: empty value", true, March5At081407Utc, 0, false, true,
         u"   PID:  5\r\n   Executable: C:\\a.exe\r\n   Started: \r\n\r\n"},
    };
    for (const auto& c : cases) {
        // Resetting for each case keeps a failing conversion from carrying over into the next one.
        auto& system = platform::fake::Reset();
        system.localOffsetMinutes = c.offsetMinutes;
        system.localTimeFails = c.localFails;
        system.systemTimeFails = c.splitFails;
        filelock::LockHolder h = Holder(u"Application", u"a", 5, u"C:\\a.exe");
        h.startTimeKnown = c.known;
        h.startTime = c.startTime;
        EXPECT_TRUE(SameText(filelock::BuildReportText(Report({h})),
                             u"File: C:\\Data\\budget.xlsx\r\n\r\n1 application(s) using this file:\r\n\r\n"
                             u"1. Application\r\n   Name: a\r\n" + c.block))
            << c.what;
    }
}

// Covers which holders bring on the remark about rights and which wording follows from `elevated`.
// One listed holder without a readable executable is enough; reused identifiers and holders past
// the third do not count.
TEST(BuildReportText, ClosingRemark) {
    const std::u16string needRights = u"Some details need administrator rights.\r\n";
    const std::u16string evenElevated = u"Some details are not readable even with administrator rights.\r\n";
    auto unreadable = [](uint32_t pid) { return Holder(u"Application", u"x", pid); };
    // Has no readable executable either, so pidReused alone must keep it from counting. The start
    // time is set for the check at the end of this test.
    filelock::LockHolder reused = unreadable(8);
    reused.pidReused = true;
    reused.startTimeKnown = true;
    reused.startTime = March5At081407Utc;
    filelock::LockHolder knownButEmpty = unreadable(9);
    knownButEmpty.executableKnown = true;  // known, yet nothing to show

    struct Case {
        const char* what;
        std::vector<filelock::LockHolder> holders;
        bool elevated;
        std::u16string remark;  // empty: none
    } cases[] = {
        {"all readable", Readable(2), false, u""},
        {"one unreadable, not elevated", {Readable(1)[0], unreadable(2)}, false, needRights},
        {"one unreadable, elevated", {unreadable(2)}, true, evenElevated},
        {"a reused identifier does not count", {reused}, false, u""},
        {"known but empty counts as unreadable", {knownButEmpty}, false, needRights},
        {"the fourth holder is not listed and does not count",
         {Readable(1)[0], Readable(1)[0], Readable(1)[0], unreadable(4)}, false, u""},
    };
    for (const auto& c : cases) {
        platform::fake::Reset();
        const std::u16string text = filelock::BuildReportText(Report(c.holders, c.elevated));
        // Checks the position as well as the presence: the first "Some details" must begin exactly
        // one remark's length before the end, so nothing can follow it and no second remark can
        // precede it. With an empty remark the words must not occur at all.
        EXPECT_EQ(text.find(u"Some details"), c.remark.empty() ? std::u16string::npos : text.size() - c.remark.size())
            << c.what;
        if (!c.remark.empty()) {
            // The blank line before the remark is the one that closes the last holder's entry.
            EXPECT_TRUE(EndsWith(text, u"\r\n\r\n" + c.remark)) << c.what;
        }
    }
    platform::fake::Reset();
    const std::u16string reusedText = filelock::BuildReportText(Report({reused}));
    // A reused identifier hides the executable but not the start time, which follows directly
    // after the explanation.
    EXPECT_NE(reusedText.find(u"   Executable: not shown - the process identifier changed while the list was "
                              u"read. Run the control again.\r\n   Started: 2024-03-05 08:14:07\r\n\r\n"),
              std::u16string::npos);
}

// Nothing is escaped or replaced: a network path, accented letters and an emoji that takes two
// UTF-16 units come out unchanged. Pid 0 is printed like any other number.
TEST(BuildReportText, ThePathAndNamesAreWrittenAsTheyStand) {
    platform::fake::Reset();
    filelock::LockReport r = Report({Holder(u"Service", u"Sp\u00E4ter \U0001F600", 0, u"C:\\\u00FC.exe")});
    r.path = u"\\\\server\\share\\r\u00E9sum\u00E9.docx";
    EXPECT_TRUE(SameText(filelock::BuildReportText(r),
                         u"File: \\\\server\\share\\r\u00E9sum\u00E9.docx\r\n\r\n"
                         u"1 application(s) using this file:\r\n\r\n"
                         u"1. Service\r\n   Name: Sp\u00E4ter \U0001F600\r\n   PID:  0\r\n"
                         u"   Executable: C:\\\u00FC.exe\r\n\r\n"));
}

}  // namespace
