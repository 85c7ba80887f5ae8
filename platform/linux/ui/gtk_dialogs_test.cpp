// The Linux GTK windows, where no display can be had.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/ui/gtk_dialogs.h"

namespace {

TEST(GtkWindows, NotShownWithoutADisplay) {
    // With no display in the environment GTK is not even loaded: the caller goes to the terminal.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "", 1);
    const platform::TaskDialogConfig config;
    int pressed = 0;
    EXPECT_FALSE(platform::linux_layer::ShowTaskDialog(config, pressed));
    EXPECT_FALSE(platform::linux_layer::ShowMessageBox(u"text", u"title", 0));
    EXPECT_FALSE(platform::linux_layer::SendDialogMessage(0x10000, platform::TdmEnableButton, 1000, 0));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    else ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
