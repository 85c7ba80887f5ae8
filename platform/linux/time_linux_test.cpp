// Local time on Linux at the edges of the FILETIME range, in a zone east of UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/common/calendar.h"
#include "platform/time.h"

namespace {

constexpr uint64_t TicksPerHour = 3600ull * 10000000;

// A fixed zone nine hours east of UTC, without daylight saving; the old TZ comes back after.
class EastOfUtc : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (hadTz_) oldTz_ = old;
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(EastOfUtc, AddsTheZoneOffset) {
    const platform::FileTime utc = MakeFileTime(133541000470000000ull);  // 2024-03-05 08:14:07 UTC
    platform::FileTime local;
    ASSERT_TRUE(platform::FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(JoinFileTime(local), 133541000470000000ull + 9 * TicksPerHour);
}

// A start time near the top of the range (only a broken or hostile /proc gives one) must fail
// cleanly instead of overflowing when the offset is added.
TEST_F(EastOfUtc, TheTopOfTheRangeFailsWithoutOverflow) {
    const uint64_t top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    struct Case {
        const char* what;
        uint64_t value;
        bool converts;
    } cases[] = {
        {"offset still fits", top - 10 * TicksPerHour, true},
        {"offset would pass the top", top - 1, false},
        {"the top itself", top, false},
        {"past the top", top + 1, false},
        {"the very last value", std::numeric_limits<uint64_t>::max(), false},
    };
    for (const auto& c : cases) {
        const platform::FileTime utc = MakeFileTime(c.value);
        platform::FileTime local;
        EXPECT_EQ(platform::FileTimeToLocalFileTime(&utc, &local), c.converts) << c.what;
        if (c.converts) {
            EXPECT_EQ(JoinFileTime(local), c.value + 9 * TicksPerHour) << c.what;
        }
    }
}

}  // namespace
