// Linux: message boxes in a GTK window when a display is there, else on the controlling terminal;
// DPI awareness has no meaning here (GTK follows the display's scale by itself).
#include "platform/common/utf8.h"
#include "platform/linux/gtk_dialogs_linux.h"
#include "platform/linux/posix_support.h"
#include "platform/linux/terminal.h"
#include "platform/linux/unshown_box.h"
#include "platform/ui.h"

namespace platform {

int MessageBoxW(Handle, const char16_t* text, const char16_t* title, uint32_t style) {
    switch (linux_gtk::ShowMessageBox(text, title, style)) {
        case linux_gtk::Answered: return 1;  // IDOK
        case linux_gtk::Lost:
            // Shown, but gone before it was read: the text is not lost with it.
            linux_box::WriteInstead(text ? text : u"");
            return 0;
        case linux_gtk::NotShown: break;
    }
    linux_posix::UniqueFd terminal(linux_terminal::Open());
    if (!terminal.valid()) return 0;
    const int fd = terminal.get();
    const std::u16string body = text ? text : u"";
    linux_terminal::DiscardPendingInput(fd);  // a key pressed before the box must not close it
    linux_terminal::Write(fd, linux_terminal::ShowableText(title ? title : u"") + "\n" +
                                  linux_terminal::ShowableText(body) + "\n[Enter] OK ");
    std::string line;
    linux_terminal::ReadLine(fd, line);  // any answer, or the end of input, closes the box
    terminal.reset();
    linux_terminal::RememberShown(Utf16ToBytes(body));
    return 1;  // IDOK
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext) { return true; }

}  // namespace platform
