// The environment a window process starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/ui/window_environment.h"

namespace {

using platform::linux_layer::WindowEnvironment;
using Entries = std::vector<std::string>;

// What a user's environment (or one that reached root) may carry to make GTK load code.
const Entries Loaders = {
    "LD_PRELOAD=/home/u/evil.so", "LD_LIBRARY_PATH=/home/u", "LD_AUDIT=/home/u/a.so",
    "GTK_MODULES=/home/u/evil.so", "GTK3_MODULES=evil", "GTK_PATH=/home/u", "GTK_IM_MODULE=evil",
    "GTK_IM_MODULE_FILE=/home/u/im", "GTK_EXE_PREFIX=/home/u", "GIO_EXTRA_MODULES=/home/u",
    "GIO_MODULE_DIR=/home/u", "GDK_PIXBUF_MODULE_FILE=/home/u/l", "GSETTINGS_BACKEND=evil",
    "GCONV_PATH=/home/u", "XDG_DATA_DIRS=/home/u", "GI_TYPELIB_PATH=/home/u", "XMODIFIERS=@im=evil",
};

bool Has(const Entries& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(WindowEnvironment, AsTheCallerItIsBuiltFromScratch) {
    Entries control = Loaders;
    control.insert(control.end(), {"DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority", "LANG=de_DE.UTF-8",
                                   "LC_TIME=C", "HOME=/root", "PATH=/home/u/bin:/usr/bin", "PKEXEC_UID=1000",
                                   "SHELL=/bin/bash", "CONTROL_DEBUG_WIDGETS=1"});
    platform::linux_layer::Identity caller;
    caller.name = "u";
    caller.home = "/home/u";
    const Entries out = WindowEnvironment(control, &caller, "/run/user/1000", true, "MARK=1");
    EXPECT_EQ(out, (Entries{"DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority", "LANG=de_DE.UTF-8", "LC_TIME=C",
                            "HOME=/home/u", "USER=u", "LOGNAME=u",
                            "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=/run/user/1000", "MARK=1"}));
    // Without a runtime directory of the caller's, none.
    const Entries bare = WindowEnvironment({"DISPLAY=:1"}, &caller, "", true, "MARK=1");
    EXPECT_EQ(bare, (Entries{"DISPLAY=:1", "HOME=/home/u", "USER=u", "LOGNAME=u", "PATH=/usr/bin:/bin", "MARK=1"}));
}

TEST(WindowEnvironment, RootOnItsOwnKeepsItsEnvironmentLessWhatLoadsCode) {
    Entries control = Loaders;
    control.insert(control.end(), {"DISPLAY=:1", "HOME=/root", "GDK_SCALE=2", "GDK_BACKEND=x11", "FOO=bar"});
    const Entries out = WindowEnvironment(control, nullptr, "", true, "MARK=1");
    EXPECT_EQ(out, (Entries{"DISPLAY=:1", "HOME=/root", "GDK_SCALE=2", "GDK_BACKEND=x11", "FOO=bar", "MARK=1"}));
    // A user on their own runs their own code anyway: their environment stays whole (an
    // accessibility module in GTK_MODULES keeps working).
    const Entries user = WindowEnvironment(control, nullptr, "", false, "MARK=1");
    for (const std::string& entry : control) EXPECT_TRUE(Has(user, entry)) << entry;
}

}  // namespace
