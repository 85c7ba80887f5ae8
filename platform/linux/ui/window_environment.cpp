// Linux: the environment of a window process, from the control's and the caller's.
#include "platform/linux/ui/window_environment.h"

#include <cstring>
#include <initializer_list>

namespace platform::linux_layer {
namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What a window shown as another user takes from the control's environment: where the display
// is and the user's language. XAUTHORITY is read with the caller's rights only.
bool Passed(const std::string& name) {
    for (const char* exact : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "GDK_BACKEND", "GDK_SCALE",
                              "GDK_DPI_SCALE", "LANG", "LANGUAGE", "ASAN_OPTIONS", "LSAN_OPTIONS",
                              "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (name == exact) return true;
    return StartsWith(name, "LC_");
}

// What root's own window process never gets: anything that makes the dynamic loader, GLib,
// GIO, GDK, GTK, Pango, the input methods or the accessibility bridge load or find code, and
// the variables that put their search paths elsewhere.
bool Loads(const std::string& name) {
    for (const char* prefix : {"LD_", "GTK", "GDK_PIXBUF", "GIO_", "GSETTINGS", "GCONV_PATH", "GI_",
                               "GST_", "PANGO", "QT_", "XMODIFIERS", "NO_AT_BRIDGE", "AT_SPI",
                               "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                               "XCURSOR", "LIBGL", "MESA", "__GLX", "__EGL", "EGL_", "VK_",
                               "GBM_", "DRI_", "LOCPATH", "NLSPATH", "MALLOC_"})
        if (StartsWith(name, prefix)) return true;
    return false;
}

}  // namespace

std::vector<std::string> WindowEnvironment(const std::vector<std::string>& environment,
                                           const Identity* caller,
                                           const std::string& runtimeDirectory, bool root,
                                           const std::string& marker) {
    std::vector<std::string> out;
    if (caller != nullptr) {
        for (const std::string& entry : environment)
            if (entry.find('=') != std::string::npos && Passed(NameOf(entry))) out.push_back(entry);
        out.push_back("HOME=" + caller->home);
        out.push_back("USER=" + caller->name);
        out.push_back("LOGNAME=" + caller->name);
        out.push_back("PATH=/usr/bin:/bin");
        if (!runtimeDirectory.empty()) out.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory);
    } else {
        for (const std::string& entry : environment)
            if (!root || !Loads(NameOf(entry))) out.push_back(entry);
    }
    out.push_back(marker);
    return out;
}

}  // namespace platform::linux_layer
