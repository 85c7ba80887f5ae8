#include "platform/common/calendar.h"

#include <limits>

bool SplitFileTime(uint64_t value, platform::SystemTime& fields) {
    if (value >= 0x8000000000000000ull) return false;
    const uint64_t ticksPerSecond = 10000000;
    const uint64_t totalSeconds = value / ticksPerSecond;
    const int64_t days = static_cast<int64_t>(totalSeconds / 86400);
    const uint64_t secondOfDay = totalSeconds % 86400;

    // Days since 1601-01-01 to a civil date (proleptic Gregorian), by 400-year cycles.
    const int64_t z = days + 584694;  // days since 0000-03-01, where the eras begin
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;

    fields.year = static_cast<uint16_t>(year);
    fields.month = static_cast<uint16_t>(month);
    fields.day = static_cast<uint16_t>(day);
    fields.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    fields.hour = static_cast<uint16_t>(secondOfDay / 3600);
    fields.minute = static_cast<uint16_t>(secondOfDay / 60 % 60);
    fields.second = static_cast<uint16_t>(secondOfDay % 60);
    fields.milliseconds = static_cast<uint16_t>(value % ticksPerSecond / 10000);
    return true;
}

bool ShiftFileTime(uint64_t value, int64_t biasTicks, platform::FileTime& shifted) {
    // The sum must not overflow: past the last value that can be split the split fails anyway.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - (biasTicks > 0 ? biasTicks : 0)))
        return false;
    const int64_t sum = static_cast<int64_t>(value) + biasTicks;
    if (sum < 0) return false;
    shifted = MakeFileTime(static_cast<uint64_t>(sum));
    return true;
}
