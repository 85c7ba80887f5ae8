// The environment that a window process starts with: nothing in it may make the toolkit load
// code that its user did not install as the system's.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/ui/caller_identity.h"

namespace platform::linux_layer {

// For a process that runs as another user than the control (`caller` given): built from
// scratch, with the display variables and the locale of `environment`, the caller's HOME, USER,
// LOGNAME and their runtime directory (`runtimeDirectory`, empty when they have none), a fixed
// PATH, and the sanitizers' settings. Otherwise the control's own
// environment; as root, less every variable that names modules, engines or preloads for the
// dynamic loader, GLib, GIO, GDK or GTK. Entries are NAME=value; `marker` is added to either.
std::vector<std::string> WindowEnvironment(const std::vector<std::string>& environment,
                                           const Identity* caller,
                                           const std::string& runtimeDirectory, bool root,
                                           const std::string& marker);

}  // namespace platform::linux_layer
