// Linux: message boxes in a GTK window when a display is there, else on the controlling terminal;
// DPI awareness has no meaning here (GTK follows the display's scale by itself).
#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/ui/terminal_dialog.h"
#include "platform/linux/ui/unshown_box.h"
#include "platform/ui.h"

namespace platform {

int MessageBoxW(Handle, const char16_t* text, const char16_t* title, uint32_t style) {
    switch (linux_layer::ShowMessageBox(text, title, style)) {
        case linux_layer::WindowOutcome::Answered: return 1;  // IDOK
        case linux_layer::WindowOutcome::Lost:
            // Shown, but gone before it was read (the display went away, or the window process
            // died): the text is not lost with it. The control's exit code stays as it was.
            linux_layer::WriteInstead(text ? text : u"");
            return 0;
        case linux_layer::WindowOutcome::Unavailable: break;  // no window to be had: the terminal
    }
    return linux_layer::ShowBoxOnTerminal(text, title) ? 1 : 0;  // IDOK; 0: no terminal either
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext) { return true; }

}  // namespace platform
