// The X authority entries that the windows' own identity is given: one display's, no other.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/ui/display_authority.h"

namespace {

using platform::linux_layer::DisplayNumber;
using platform::linux_layer::EntriesForDisplay;

// One entry as xauth writes it: family, then address, number, name and data, each counted.
std::string Entry(uint16_t family, const std::string& address, const std::string& number, const std::string& data) {
    std::string out{static_cast<char>(family >> 8), static_cast<char>(family & 0xFF)};
    for (const std::string& field : {address, number, std::string("MIT-MAGIC-COOKIE-1"), data}) {
        out += static_cast<char>(field.size() >> 8);
        out += static_cast<char>(field.size() & 0xFF);
        out += field;
    }
    return out;
}

TEST(DisplayAuthority, TheDisplayNumberOfADisplayName) {
    const struct {
        const char* display;
        const char* number;
    } cases[] = {
        {":0", "0"}, {":97.0", "97"}, {"unix:1", "1"}, {"host/unix:12.3", "12"}, {"localhost:10.0", "10"},
        {"[::1]:5", "5"},
        {"/tmp/.X11-unix/X0", ""},  // a socket's own path: no number to key entries by
        {":x", ""}, {"", ""}, {"0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayNumber(c.display), c.number) << c.display;
}

TEST(DisplayAuthority, OnlyTheDisplaysOwnEntriesAndThoseForAnyDisplayAreKept) {
    const std::string local97 = Entry(256, "host", "97", std::string("\x01\x02\0\x03", 4));
    const std::string wild = Entry(65535, "", "", "any");
    const std::string local9 = Entry(256, "host", "9", "nine");        // a prefix of 97
    const std::string local970 = Entry(256, "host", "970", "other");   // 97 is a prefix of it
    const std::string tcp97 = Entry(0, std::string("\x7f\0\0\x01", 4), "97", "tcp");
    const std::string file = local9 + local97 + local970 + wild + tcp97;
    EXPECT_EQ(EntriesForDisplay(file, "97"), local97 + wild + tcp97);
    EXPECT_EQ(EntriesForDisplay(file, "1"), wild);
    // An entry cut short ends the file: nothing of it, nor after it, is passed on.
    const std::string cut = local97 + local97.substr(0, local97.size() - 1);
    EXPECT_EQ(EntriesForDisplay(cut, "97"), local97);
    EXPECT_EQ(EntriesForDisplay("not an authority file", "97"), "");
}

}  // namespace
