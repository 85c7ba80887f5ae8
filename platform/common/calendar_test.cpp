/*
 * Checks the split of FILETIME values into calendar fields against known dates, comparing every
 * field but the milliseconds, and then the first value that must be refused.
 */
#include "platform/common/calendar.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t TicksPerSecond = 10000000;
constexpr uint64_t UnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME

TEST(SplitFileTime, CalendarFields) {
    // Weekdays count from Sunday as 0. The 2100 row is the last second of that February: the year
    // has no leap day, so one second later is 1 March.
    struct Case {
        uint64_t value;
        uint16_t year, month, day, hour, minute, second, dayOfWeek;
    } cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 1},
        {UnixEpoch, 1970, 1, 1, 0, 0, 0, 4},
        {UnixEpoch + 1709630047ull * TicksPerSecond, 2024, 3, 5, 9, 14, 7, 2},
        {UnixEpoch + 951782400ull * TicksPerSecond, 2000, 2, 29, 0, 0, 0, 2},  // a leap day
        {UnixEpoch + 4107542399ull * TicksPerSecond, 2100, 2, 28, 23, 59, 59, 0},
    };
    for (const auto& c : cases) {
        platform::SystemTime t;
        ASSERT_TRUE(SplitFileTime(c.value, t));
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.minute, c.minute);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(t.dayOfWeek, c.dayOfWeek);
    }
    platform::SystemTime t;
    EXPECT_FALSE(SplitFileTime(0x8000000000000000ull, t));
}

}  // namespace
