/*
 * Builds the text a user reads about one lock query, with CRLF line ends throughout.
 * BuildReportText writes the path, then either a notice that nothing was reported or numbered
 * entries for the first holders, and last the remarks on cut lists and unreadable details. Start
 * times pass through StartTimeText, so the result depends on the local time zone as well as on the
 * report.
 */
#include "filelock/report_text.h"

#include "app/decimal.h"
#include "filelock/lock_query.h"
#include "platform/common/calendar.h"
#include "platform/time.h"

namespace filelock {
namespace {

// Decimal with zeros in front up to `width` digits ("%0Nu").
std::u16string Padded(uint64_t value, size_t width) {
    std::u16string digits = Decimal(value);
    // Pads but does not cut: 5 at width 2 gives "05", while 123 stays "123". The test also keeps
    // the unsigned subtraction from wrapping.
    if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
    return digits;
}

// "YYYY-MM-DD hh:mm:ss" in local time; empty when the time is 0 or cannot be converted.
std::u16string StartTimeText(uint64_t startTime) {
    // A 0 would otherwise be converted and shown as a date around the start of 1601.
    if (startTime == 0) return {};
    const platform::FileTime utc = MakeFileTime(startTime);
    platform::FileTime local;
    platform::SystemTime fields;
    // The second conversion reads `local`, so it runs only after the first has succeeded.
    if (!platform::FileTimeToLocalFileTime(&utc, &local) || !platform::FileTimeToSystemTime(&local, &fields))
        return {};
    const std::u16string text = Padded(fields.year, 4) + u"-" + Padded(fields.month, 2) + u"-" +
                          Padded(fields.day, 2) + u" " + Padded(fields.hour, 2) + u":" +
                          Padded(fields.minute, 2) + u":" + Padded(fields.second, 2);
    return text;
}

}  // namespace

std::u16string BuildReportText(const LockReport& report) {
    std::u16string text = u"File: " + report.path + u"\r\n\r\n";
    bool unreadableDetail = false;
    const size_t count = report.holders.size();
    if (count == 0) {
        text += u"No application reported.\r\n"
                u"A driver, a protected process or another user session may still be using this "
                u"file.\r\n";
    } else {
        text += Decimal(count) + u" application(s) using this file:\r\n\r\n";
        const size_t listed = count < ListedHolderLimit ? count : ListedHolderLimit;
        for (size_t k = 0; k < listed; ++k) {
            const LockHolder& holder = report.holders[k];
            text += Decimal(k + 1) + u". " + holder.typeLabel + u"\r\n";
            text += u"   Name: " + holder.displayName + u"\r\n";
            text += u"   PID:  " + Decimal(holder.pid) + u"\r\n";
            // Comes first so that a path is withheld even when one is known. It leaves
            // unreadableDetail alone, since administrator rights would not help here.
            if (holder.pidReused) {
                text += u"   Executable: not shown - the process identifier changed while the list "
                        u"was read. Run the control again.\r\n";
            } else if (holder.executableKnown && !holder.executable.empty()) {
                text += u"   Executable: " + holder.executable + u"\r\n";
            } else {
                text += u"   Executable: not accessible\r\n";
                unreadableDetail = true;
            }
            // A known time that cannot be converted still gets its line, with nothing after the
            // label.
            if (holder.startTimeKnown) text += u"   Started: " + StartTimeText(holder.startTime) + u"\r\n";
            text += u"\r\n";
        }
        // With 5 holders, 3 are listed and this says 2 more (3 of 5 shown).
        if (count > listed) {
            text += u"... and " + Decimal(count - listed) + u" more application(s) using this file (" +
                    Decimal(listed) + u" of " + Decimal(count) + u" shown).\r\n\r\n";
        }
    }
    // Concerns the cap on the query, not the display limit above, so both remarks can appear
    // together.
    if (report.truncated)
        text += u"Only the first " + Decimal(MaxListEntries) + u" applications are listed.\r\n\r\n";
    if (unreadableDetail) {
        text += report.elevated ? u"Some details are not readable even with administrator rights.\r\n"
                                : u"Some details need administrator rights.\r\n";
    }
    return text;
}

}  // namespace filelock
