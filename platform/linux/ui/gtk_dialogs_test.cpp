// The Linux GTK windows, where no display can be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/ui/gtk_windows.h"

namespace {

TEST(GtkWindows, NotShownWithoutADisplay) {
    // With no display in the environment GTK is not even loaded: the caller goes to the terminal.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "", 1);
    const platform::TaskDialogConfig config;
    int pressed = 0;
    using platform::linux_layer::WindowOutcome;
    EXPECT_EQ(platform::linux_layer::ShowTaskDialog(config, pressed), WindowOutcome::Unavailable);
    EXPECT_EQ(platform::linux_layer::ShowMessageBox(u"text", u"title", 0), WindowOutcome::Unavailable);
    EXPECT_FALSE(platform::linux_layer::SendDialogMessage(0x10000, platform::TdmEnableButton, 1000, 0));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    else ::unsetenv("WAYLAND_DISPLAY");
}

// Each button gets the first letter that no button before it took; the text's own underscores
// are shown as they are, never taken for a mnemonic.
TEST(GtkWindows, ButtonsGetAccessKeysAndKeepTheirText) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::vector<std::string> labels;
    } const cases[] = {
        {"the report's buttons", {"Kill All Processes", "OK"}, {"_Kill All Processes", "_OK"}},
        {"a letter taken goes to the next one", {"Open", "OK"}, {"_Open", "O_K"}},
        {"case does not matter", {"ok", "Other"}, {"_ok", "O_ther"}},
        {"underscores of the text stay", {"keep_this", "_x_"}, {"_keep__this", "___x__"}},
        {"nothing left to take: no key", {"ab", "ba", "ab"}, {"_ab", "_ba", "ab"}},
        {"no letter at all", {"42", "--"}, {"42", "--"}},
    };
    for (const auto& c : cases) {
        std::string taken;
        std::vector<std::string> labels;
        for (const std::string& text : c.texts) labels.push_back(platform::linux_layer::WithAccessKey(text, taken));
        EXPECT_EQ(labels, c.labels) << c.what;
    }
}

}  // namespace
