#include "platform/common/calendar.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME

TEST(SplitFileTime, CalendarFields) {
    struct Case {
        uint64_t value;
        uint16_t year, month, day, hour, minute, second, dayOfWeek;
    } cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 1},
        {kUnixEpoch, 1970, 1, 1, 0, 0, 0, 4},
        {kUnixEpoch + 1709630047ull * kTicksPerSecond, 2024, 3, 5, 9, 14, 7, 2},
        {kUnixEpoch + 951782400ull * kTicksPerSecond, 2000, 2, 29, 0, 0, 0, 2},  // a leap day
        {kUnixEpoch + 4107542399ull * kTicksPerSecond, 2100, 2, 28, 23, 59, 59, 0},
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
