// The environment that a window process starts with: nothing in it may make the toolkit load
// code or configuration that its user did not install as the system's, nor start a D-Bus daemon
// that outlives the window.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/ui/caller_identity.h"

namespace platform::linux_layer {

// What the window process is given beside what it takes from the control's environment.
struct WindowPlaces {
    std::string runtimeDirectory;  // the user's own XDG_RUNTIME_DIR; empty: none
    std::string sessionBus;        // the user's own session bus address; empty: none
    // Unprivileged: the user is the windows' own identity. XAUTHORITY is then `authority`, the
    // display's authorization that the control passes on, and no Wayland display is named (its
    // socket lives in someone's runtime directory).
    bool unprivileged = false;
    std::string authority;
};

// For a process that runs as another user than the control (`user` given): built from scratch,
// with the display variables and the locale of `environment`, the user's HOME, USER, LOGNAME,
// their runtime directory, a fixed PATH and the sanitizers' settings; no variable that names
// configuration, data or module directories. Otherwise the control's own environment. Either
// way DBUS_SESSION_BUS_ADDRESS is the user's session bus, "disabled:" where there is none (so
// that no bus is launched), and one already in the control's own environment is kept. Entries
// are NAME=value; `marker` is added.
std::vector<std::string> WindowEnvironment(const std::vector<std::string>& environment, const Identity* user,
                                           const WindowPlaces& places, const std::string& marker);

}  // namespace platform::linux_layer
