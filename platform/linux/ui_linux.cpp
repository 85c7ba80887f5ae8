// Linux: message boxes in a GTK window when a display is there, else on the controlling terminal;
// DPI awareness has no meaning here (GTK follows the display's scale by itself).
#include "platform/common/utf8.h"
#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/terminal.h"
#include "platform/linux/ui/unshown_box.h"
#include "platform/ui.h"

namespace platform {
namespace {

// Enter closes the box, as do space, Escape, q and whatever closes a dialog; other keys are passed over.
bool ClosesTheBox(linux_terminal::Key key, char letter) {
    if (key == linux_terminal::Key::Other) return false;
    return key != linux_terminal::Key::Letter || letter == ' ' || letter == 'q' || letter == 'Q';
}

}  // namespace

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
    const linux_terminal::Charset charset = linux_terminal::LocaleCharset();
    {
        linux_terminal::KeyReader keys(fd);
        linux_terminal::DiscardPendingInput(fd);  // a key pressed before the box must not close it
        const std::string shown = linux_terminal::ShowableText(title ? title : u"", charset) + "\n" +
                                  linux_terminal::ShowableText(body, charset) + "\n[Enter] OK ";
        linux_terminal::Write(fd, linux_terminal::CrLfLines(shown));
        for (;;) {
            char letter = 0;
            const linux_terminal::Key key = keys.Next(letter);
            if (ClosesTheBox(key, letter)) break;
        }
        linux_terminal::Write(fd, "\r\n");
    }
    terminal.reset();
    linux_terminal::RememberShown(Utf16ToBytes(body));
    return 1;  // IDOK
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext) { return true; }

}  // namespace platform
