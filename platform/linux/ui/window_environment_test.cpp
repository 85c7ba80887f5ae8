// The environment a window process starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/ui/window_environment.h"

namespace {

using platform::linux_layer::WindowEnvironment;
using platform::linux_layer::WindowPlaces;
using Entries = std::vector<std::string>;

// What a user's environment (or one that reached root) may carry to make GTK load code or
// read configuration of someone else's.
const Entries Loaders = {
    "LD_PRELOAD=/home/u/evil.so", "LD_LIBRARY_PATH=/home/u", "LD_AUDIT=/home/u/a.so",
    "GTK_MODULES=/home/u/evil.so", "GTK3_MODULES=evil", "GTK_PATH=/home/u", "GTK_IM_MODULE=evil",
    "GTK_IM_MODULE_FILE=/home/u/im", "GTK_EXE_PREFIX=/home/u", "GIO_EXTRA_MODULES=/home/u",
    "GIO_MODULE_DIR=/home/u", "GDK_PIXBUF_MODULE_FILE=/home/u/l", "GSETTINGS_BACKEND=evil",
    "GCONV_PATH=/home/u", "XDG_DATA_DIRS=/home/u", "GI_TYPELIB_PATH=/home/u", "XMODIFIERS=@im=evil",
    "XDG_CONFIG_HOME=/home/u/.config", "XDG_CONFIG_DIRS=/home/u", "XDG_DATA_HOME=/home/u",
    "GTK_THEME=evil", "DBUS_SESSION_BUS_ADDRESS=unix:path=/home/u/bus",
};

platform::linux_layer::Identity User() {
    platform::linux_layer::Identity user;
    user.name = "u";
    user.home = "/home/u";
    return user;
}

TEST(WindowEnvironment, AnotherUsersIsBuiltFromScratch) {
    Entries control = Loaders;
    control.insert(control.end(), {"DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority", "WAYLAND_DISPLAY=wayland-0",
                                   "LANG=de_DE.UTF-8", "LC_TIME=C", "HOME=/root", "PATH=/home/u/bin:/usr/bin",
                                   "PKEXEC_UID=1000", "SHELL=/bin/bash", "CONTROL_DEBUG_WIDGETS=1"});
    const platform::linux_layer::Identity user = User();
    const struct {
        const char* what;
        WindowPlaces places;
        Entries expected;
    } cases[] = {
        {"the caller, with a runtime directory and a session bus",
         {"/run/user/1000", "unix:path=/run/user/1000/bus", false, ""},
         {"DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority", "WAYLAND_DISPLAY=wayland-0", "LANG=de_DE.UTF-8", "LC_TIME=C",
          "HOME=/home/u", "USER=u", "LOGNAME=u", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=/run/user/1000",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "MARK=1"}},
        {"the caller without either: no bus is launched",
         {"", "", false, ""},
         {"DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority", "WAYLAND_DISPLAY=wayland-0", "LANG=de_DE.UTF-8", "LC_TIME=C",
          "HOME=/home/u", "USER=u", "LOGNAME=u", "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=disabled:", "MARK=1"}},
        {"the windows' own identity: the display's authorization as given, no Wayland socket",
         {"", "", true, "/proc/self/fd/4"},
         {"DISPLAY=:1", "LANG=de_DE.UTF-8", "LC_TIME=C", "XAUTHORITY=/proc/self/fd/4", "HOME=/home/u", "USER=u",
          "LOGNAME=u", "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=disabled:", "MARK=1"}},
    };
    for (const auto& c : cases) {
        // The display's and the locale's variables in the control's own order.
        EXPECT_EQ(WindowEnvironment(control, &user, c.places, "MARK=1"), c.expected) << c.what;
    }
}

TEST(WindowEnvironment, TheControlsOwnUserKeepsItsEnvironmentAndLaunchesNoBus) {
    // A user on their own runs their own code anyway: their environment stays whole (an
    // accessibility module in GTK_MODULES keeps working), and so does their session bus.
    const Entries whole = WindowEnvironment(Loaders, nullptr, {"/run/user/1000", "unix:path=/run/user/1000/bus", false, ""},
                                            "MARK=1");
    Entries expected = Loaders;
    expected.push_back("MARK=1");
    EXPECT_EQ(whole, expected);
    // Without one, their runtime directory's, else none that could be launched.
    for (const auto& [bus, address] : {std::pair<const char*, const char*>{"unix:path=/run/user/1000/bus",
                                                                            "unix:path=/run/user/1000/bus"},
                                       {"", "disabled:"}}) {
        const Entries out = WindowEnvironment({"DISPLAY=:1", "DBUS_SESSION_BUS_ADDRESS="}, nullptr,
                                              {"/run/user/1000", bus, false, ""}, "MARK=1");
        EXPECT_EQ(out, (Entries{"DISPLAY=:1", std::string("DBUS_SESSION_BUS_ADDRESS=") + address, "MARK=1"})) << bus;
    }
}

}  // namespace
