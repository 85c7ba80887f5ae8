#include "filelock/shutdown_texts.h"

#include <gtest/gtest.h>

namespace {

using filelock::KillResult;

// No re-check made: the counts are not read.
KillResult Unchecked() { return KillResult(); }

// Leaves ok and exitCode at their defaults, which stand for a failure; a test that wants the
// success summary has to set ok itself.
KillResult Checked(uint64_t closed, uint64_t remaining) {
    KillResult r;
    r.remainingChecked = true;
    r.closedCount = closed;
    r.remainingCount = remaining;
    return r;
}

const std::u16string AdviceElevated =
    u"Critical or protected processes cannot be stopped by the Restart Manager even with "
    u"administrator rights.";
const std::u16string AdviceNotElevated =
    u"Processes owned by another user or by the system need --admin; run the control again with "
    u"that argument to retry.";

const std::u16string AdviceAncestor =
    u"A process that started the control, such as its shell, holds the file and is never closed by "
    u"it; close the file there and run the control again to retry.";

TEST(ShutdownFailureText, EveryRowAndBothAdviceSentences) {
    const std::u16string restart =
        u"no applications were shut down because a critical process, service, or other-session "
        u"holder requires a system restart (error 350)";
    struct Case {
        const char* row;
        uint32_t code;
        bool elevated;
        KillResult result;
        uint32_t reasons;
        std::u16string text;
    } cases[] = {
        {"1: elevated wins over the mask", 350, true, Unchecked(), 1, restart + u", even with administrator rights."},
        {"2: permission denied alone", 350, false, Unchecked(), 1,
         u"no applications were shut down because a holder requires administrator rights (error "
         u"350). Run the control again with --admin to retry."},
        {"3: mask 3 is not exactly 1", 350, false, Unchecked(), 3, restart + u"."},
        {"3: mask 0", 350, false, Unchecked(), 0, restart + u"."},
        {"4: none closed, none left", 351, true, Checked(0, 0), 0,
         u"the Restart Manager reported a shutdown error (error 351), though no holders remain."},
        {"5: some closed, none left", 351, false, Checked(2, 0), 0,
         u"2 application(s) were closed, and no holders remain, though the Restart Manager reported "
         u"a shutdown error (error 351)."},
        {"6: some closed, some left", 351, false, Checked(3, 1), 0,
         u"3 application(s) were closed, but 1 remaining holder(s) could not be shut down (error "
         u"351). " + AdviceNotElevated},
        {"6 elevated", 351, true, Checked(1, 2), 0,
         u"1 application(s) were closed, but 2 remaining holder(s) could not be shut down (error "
         u"351). " + AdviceElevated},
        {"7: none closed, two left", 351, false, Checked(0, 2), 0,
         u"the applications could not be shut down (error 351). " + AdviceNotElevated},
        {"7: re-check failed, counts ignored", 351, true, KillResult{false, 1, {}, 5, 5, false}, 0,
         u"the applications could not be shut down (error 351). " + AdviceElevated},
        {"7: another code", 5, false, Checked(4, 0), 1,
         u"the applications could not be shut down (error 5). " + AdviceNotElevated},
        {"7: the largest code", 4294967295u, true, Unchecked(), 0,
         u"the applications could not be shut down (error 4294967295). " + AdviceElevated},
        // The Linux stand-in's own reason: a holder that stays is one of the control's ancestors.
        // Its cause replaces the advice on rights, which follows it only where another reason stays
        // too (another user's holder beside the shell); rows 1 to 5 are as they were.
        {"6: an ancestor stays", 351, false, Checked(2, 1), 0x80000000u,
         u"2 application(s) were closed, but 1 remaining holder(s) could not be shut down (error "
         u"351). " + AdviceAncestor},
        {"6: an ancestor and another user's holder stay", 351, false, Checked(1, 2), 0x80000001u,
         u"1 application(s) were closed, but 2 remaining holder(s) could not be shut down (error "
         u"351). " + AdviceAncestor + u" " + AdviceNotElevated},
        {"7: an ancestor alone, elevated", 351, true, Checked(0, 1), 0x80000000u,
         u"the applications could not be shut down (error 351). " + AdviceAncestor},
        {"3: the reason is no longer exactly 1", 350, false, Unchecked(), 0x80000001u, restart + u"."},
        {"4: nobody stays", 351, false, Checked(0, 0), 0x80000000u,
         u"the Restart Manager reported a shutdown error (error 351), though no holders remain."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filelock::ShutdownFailureText(c.code, c.elevated, c.result, c.reasons), c.text) << c.row;
}

TEST(ShutdownSummaryText, Variants) {
    const std::u16string closing =
        u"Critical system processes and protected processes may remain because the Restart Manager "
        u"cannot stop them.\r\nServices may be restarted automatically by the system. Check the file "
        u"again before retrying.";
    // Zero closed is still stated, while zero remaining adds no line.
    KillResult done = Checked(0, 0);
    done.ok = true;
    done.exitCode = 0;
    EXPECT_EQ(filelock::ShutdownSummaryText(done), u"0 application(s) were closed.\r\n" + closing);

    // The same result with both counts set; the remaining holders get a line of their own between
    // the closed count and the closing text.
    done.closedCount = 4;
    done.remainingCount = 2;
    EXPECT_EQ(filelock::ShutdownSummaryText(done),
              u"4 application(s) were closed.\r\n2 holder(s) still remain on this file.\r\n" + closing);

    // The counts stay at their defaults and must not appear as "0 application(s) were closed".
    KillResult unchecked;
    unchecked.ok = true;
    unchecked.exitCode = 0;
    EXPECT_EQ(filelock::ShutdownSummaryText(unchecked),
              u"The shutdown was requested, but the remaining holders could not be checked "
              u"afterwards.\r\n" + closing);

    // Has counts and a completed re-check, yet only the message may come back: a failure gets
    // neither the counts nor the closing sentences.
    KillResult failed = Checked(1, 1);
    failed.message = u"the applications could not be shut down (error 5).";
    EXPECT_EQ(filelock::ShutdownSummaryText(failed), failed.message);
}

}  // namespace
