// The one number reader of the Linux layer: whole decimal texts, bounds, saturation, hex prefixes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "platform/linux/posix/numbers.h"

namespace platform::linux_layer {
namespace {

// Runs ParseDecimal over a table of texts, each with a bound, a saturation flag and the expected
// outcome, then takes two hexadecimal numbers off the front of one string view. The table checks
// the value only where the text must parse, so what a refused text leaves in the output is left
// open. The second test depends on its order: TakeNumber shortens the view it is given, and the
// next call starts where the last one stopped.
TEST(ParseDecimal, TakesDigitsOnlyWithinTheBound) {
    struct Case {
        std::string_view text;
        uint64_t max;
        bool saturate;
        bool ok;
        uint64_t value;
    } const cases[] = {
        {"0", UINT64_MAX, false, true, 0},
        {"4294967295", UINT32_MAX, false, true, UINT32_MAX},
        {"4294967296", UINT32_MAX, false, false, 0},
        {"18446744073709551615", UINT64_MAX, false, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, false, 0},
        {"", UINT64_MAX, false, false, 0},
        {"12a", UINT64_MAX, false, false, 0},
        {"-1", UINT64_MAX, false, false, 0},
        {" 1", UINT64_MAX, false, false, 0},
        {"+1", UINT64_MAX, false, false, 0},
        // Saturating: any number of digits reads as the bound, a stray byte still fails.
        {"65", 64, true, true, 64},
        {"99999999999999999999999999", 64, true, true, 64},
        {"64", 64, true, true, 64},
        {"7", 64, true, true, 7},
        {"99999999999999999999x", 64, true, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ParseDecimal(c.text, value, c.max, c.saturate), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TakeNumber, ReadsAHexPrefixAndLeavesTheRest) {
    std::string_view text = "fd:0a rest";
    uint64_t major = 0, minor = 0;
    // f is 15 and d is 13, so the two digits give 15 * 16 + 13 = 253.
    ASSERT_TRUE(TakeNumber(text, 16, major));
    EXPECT_EQ(major, 0xfdu);
    EXPECT_EQ(text, ":0a rest");
    // TakeNumber stops in front of the colon and leaves it in the view; without this step the next
    // call would find no digit to start on.
    text.remove_prefix(1);
    ASSERT_TRUE(TakeNumber(text, 16, minor));
    EXPECT_EQ(minor, 0x0au);
    EXPECT_EQ(text, " rest");
    std::string_view none = "xyz";
    EXPECT_FALSE(TakeNumber(none, 16, major));
    EXPECT_EQ(none, "xyz");
}

}  // namespace
}  // namespace platform::linux_layer
