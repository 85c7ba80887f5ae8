// Linux: loads GTK 3 with dlopen and starts it on the display of the environment.
#include "platform/linux/ui/gtk_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/linux/ui/display_probe.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

// How long the display may take to say its first word. GTK's own start-up waits without limit,
// so a display that takes the connection and never answers is given up on here, and the
// terminal is used as when there is no display.
constexpr int DisplayAnswerLimitMs = 5000;

const Api* Load(Api& api) {
    if (!DisplayNamed() || !DisplayAnswers(DisplayAnswerLimitMs)) return nullptr;
    struct Release {
        ~Release() { ReleaseProbeConnection(); }
    } const release;  // on every way out, also where GTK cannot be loaded
    // Local: GTK's symbols stay out of the program's own lookup scope. Never closed: GTK cannot
    // be unloaded once started.
    void* library = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    bool complete = true;
    // dlsym on GTK's handle also finds the calls of GLib, GObject and Pango, which GTK depends on.
#define CONTROL_GTK_RESOLVE(result, name, args)                                  \
    api.name = reinterpret_cast<result(*) args>(::dlsym(library, #name));        \
    if (api.name == nullptr) complete = false;
    CONTROL_GTK_CALLS(CONTROL_GTK_RESOLVE)
#undef CONTROL_GTK_RESOLVE
    if (!complete) return nullptr;
#define CONTROL_GTK_RESOLVE_OPTIONAL(result, name, args) \
    api.name = reinterpret_cast<result(*) args>(::dlsym(library, #name));
    CONTROL_GTK_OPTIONAL_CALLS(CONTROL_GTK_RESOLVE_OPTIONAL)
#undef CONTROL_GTK_RESOLVE_OPTIONAL
    // The windows' class (WM_CLASS), as the desktop entry names the program.
    api.g_set_prgname("tarvik-control");
    api.gdk_set_program_class("tarvik-control");
    if (!api.gtk_init_check(nullptr, nullptr)) return nullptr;
    return &api;
}

}  // namespace

const Api* Gtk() {
    UiState& ui = Ui();
    std::call_once(ui.gtkOnce, [&ui] { ui.gtkReady = Load(ui.gtk); });
    return ui.gtkReady;
}

}  // namespace platform::linux_layer
