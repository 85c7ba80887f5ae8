// Linux: message boxes in a GTK window when a display is there, else on the controlling terminal;
// DPI awareness has no meaning here (GTK follows the display's scale by itself).
#include "platform/common/utf8.h"
#include "platform/linux/ui/escape.h"
#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/terminal.h"
#include "platform/linux/ui/unshown_box.h"
#include "platform/ui.h"

namespace platform {
namespace {

// Enter closes the box, as do space, Escape, q and whatever closes a dialog; other keys are passed over.
bool ClosesTheBox(linux_layer::Key key, char letter) {
    if (key == linux_layer::Key::Other) return false;
    return key != linux_layer::Key::Letter || letter == ' ' || letter == 'q' || letter == 'Q';
}

}  // namespace

int MessageBoxW(Handle, const char16_t* text, const char16_t* title, uint32_t style) {
    switch (linux_layer::ShowMessageBox(text, title, style)) {
        case linux_layer::WindowOutcome::Answered: return 1;  // IDOK
        case linux_layer::WindowOutcome::Lost:
            // Shown, but gone before it was read: the text is not lost with it.
            linux_layer::WriteInstead(text ? text : u"");
            return 0;
        case linux_layer::WindowOutcome::Unavailable: break;
    }
    linux_layer::UniqueFd terminal(linux_layer::Open());
    if (!terminal.valid()) return 0;
    const int fd = terminal.get();
    const std::u16string body = text ? text : u"";
    const linux_layer::Charset charset = linux_layer::LocaleCharset();
    {
        linux_layer::KeyReader keys(fd);
        linux_layer::DiscardPendingInput(fd);  // a key pressed before the box must not close it
        const std::string shown = linux_layer::ShowableText(title ? title : u"", charset) + "\n" +
                                  linux_layer::ShowableText(body, charset) + "\n[Enter] OK ";
        linux_layer::Write(fd, linux_layer::CrLfLines(linux_layer::WrapLines(shown, linux_layer::SizeOf(fd).columns)));
        for (;;) {
            char letter = 0;
            const linux_layer::Key key = keys.Next(letter);
            if (ClosesTheBox(key, letter)) break;
        }
        linux_layer::Write(fd, "\r\n");
    }
    terminal.reset();
    linux_layer::RememberShown(Utf16ToBytes(body));
    return 1;  // IDOK
}

bool SetProcessDpiAwarenessContext(DpiAwarenessContext) { return true; }

}  // namespace platform
