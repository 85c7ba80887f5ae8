// Linux: the environment of a window process, from the control's and its user's.
#include "platform/linux/ui/window_environment.h"

#include <cstring>
#include <initializer_list>

namespace platform::linux_layer {
namespace {

constexpr char SessionBusName[] = "DBUS_SESSION_BUS_ADDRESS";
// An address of no transport: libdbus and GDBus fail to connect to it, and launch nothing.
constexpr char NoBus[] = "disabled:";

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// What a window shown as another user takes from the control's environment: where the display
// is and the user's language. XAUTHORITY is read with the user's rights only.
bool Passed(const std::string& name, bool unprivileged) {
    if (name == "XAUTHORITY" || name == "WAYLAND_DISPLAY") return !unprivileged;
    for (const char* exact : {"DISPLAY", "GDK_BACKEND", "GDK_SCALE", "GDK_DPI_SCALE", "LANG", "LANGUAGE",
                              "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (name == exact) return true;
    return name.compare(0, 3, "LC_") == 0;
}

}  // namespace

std::vector<std::string> WindowEnvironment(const std::vector<std::string>& environment, const Identity* user,
                                           const WindowPlaces& places, const std::string& marker) {
    std::vector<std::string> out;
    bool hasBus = false;
    if (user != nullptr) {
        for (const std::string& entry : environment)
            if (entry.find('=') != std::string::npos && Passed(NameOf(entry), places.unprivileged))
                out.push_back(entry);
        if (places.unprivileged) out.push_back("XAUTHORITY=" + places.authority);
        out.push_back("HOME=" + user->home);
        out.push_back("USER=" + user->name);
        out.push_back("LOGNAME=" + user->name);
        out.push_back("PATH=/usr/bin:/bin");
        if (!places.runtimeDirectory.empty()) out.push_back("XDG_RUNTIME_DIR=" + places.runtimeDirectory);
    } else {
        for (const std::string& entry : environment) {
            const bool bus = NameOf(entry) == SessionBusName;
            if (bus && entry.size() == sizeof SessionBusName) continue;  // empty: as none
            out.push_back(entry);
            hasBus = hasBus || bus;
        }
    }
    if (!hasBus) out.push_back(std::string(SessionBusName) + "=" + (places.sessionBus.empty() ? NoBus : places.sessionBus));
    out.push_back(marker);
    return out;
}

}  // namespace platform::linux_layer
