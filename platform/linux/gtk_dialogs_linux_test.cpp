// The text the Linux GTK windows are given: always valid UTF-8, whatever the file name's bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/utf8.h"
#include "platform/linux/gtk_dialogs_linux.h"

namespace {

TEST(DisplayUtf8, EveryCharacterWholeAndEverythingElseAReplacement) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string expected;
    } const cases[] = {
        {"ASCII and CR LF unchanged", u"File: /tmp/a b\r\n", "File: /tmp/a b\r\n"},
        {"two and three bytes", u"caf\u00e9 \u2603", "caf\xc3\xa9 \xe2\x98\x83"},
        {"a pair is one character of four bytes", u"\U0001F512", "\xf0\x9f\x94\x92"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xef\xbf\xbd" "b"},
        {"a lone low surrogate", std::u16string(u"a") + char16_t(0xDD12), "a\xef\xbf\xbd"},
        {"a high surrogate at the very end", std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
        // A Linux name that is not UTF-8 comes in as lone surrogates, one per byte.
        {"bytes of a name that is not UTF-8", BytesToUtf16("caf\xe9 \xff.txt"),
         "caf\xef\xbf\xbd \xef\xbf\xbd.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::linux_gtk::DisplayUtf8(c.text), c.expected) << c.what;
}

TEST(GtkWindows, NotShownWithoutADisplay) {
    // With no display in the environment GTK is not even loaded: the caller goes to the terminal.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "", 1);
    const platform::TaskDialogConfig config;
    int pressed = 0;
    EXPECT_FALSE(platform::linux_gtk::ShowTaskDialog(config, pressed));
    EXPECT_FALSE(platform::linux_gtk::ShowMessageBox(u"text", u"title", 0));
    EXPECT_FALSE(platform::linux_gtk::SendDialogMessage(0x10000, platform::TdmEnableButton, 1000, 0));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    else ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
