// Linux: the task dialog in a GTK window when a display is there, else on the controlling
// terminal, where single keys answer it.
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/task_dialog_shared.h"
#include "platform/linux/ui/terminal.h"
#include "platform/task_dialog.h"

namespace platform {
namespace {

struct DialogButton {
    int id = 0;
    std::string text;
    char key = 0;  // the letter that presses it; 0 for the default button, which Enter presses
    bool enabled = true;
};

struct Dialog {
    std::vector<DialogButton> buttons;
};

std::map<Handle, Dialog*> g_dialogs;  // the dialogs open now, by their window handle
Handle g_nextWindow = 0x10000;

// Every text as the terminal may be given it: escaped, CR LF kept as the line break.
std::string Bytes(const char16_t* text) {
    return text ? linux_terminal::ShowableText(text, linux_terminal::LocaleCharset()) : std::string();
}

std::vector<DialogButton> ButtonsOf(const TaskDialogConfig& config) {
    std::vector<DialogButton> buttons;
    for (const auto& c : linux_dialog::CommonButtons)
        if (config.commonButtons & c.flag) buttons.push_back({c.id, c.text});
    for (uint32_t i = 0; i < config.buttonCount; ++i)
        buttons.push_back({config.buttons[i].id, Bytes(config.buttons[i].text)});
    if (buttons.empty()) buttons.push_back({IdOk, "OK"});  // as the system does
    return buttons;
}

// Enter for the default button; for every other one the first letter of its text that no
// other button has taken, never q, which cancels.
void AssignKeys(std::vector<DialogButton>& buttons, size_t defaultIndex) {
    std::string taken = "q";
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (i == defaultIndex) continue;
        for (char c : buttons[i].text) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower >= 'a' && lower <= 'z' && taken.find(lower) == std::string::npos) {
                buttons[i].key = lower;
                taken += lower;
                break;
            }
        }
        if (buttons[i].key == 0) {
            for (char d = '1'; d <= '9'; ++d) {
                if (taken.find(d) == std::string::npos) {
                    buttons[i].key = d;
                    taken += d;
                    break;
                }
            }
        }
    }
}

std::string ButtonLine(const std::vector<DialogButton>& buttons, size_t defaultIndex) {
    std::string line;
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (!line.empty()) line += "   ";
        line += i == defaultIndex ? std::string("[Enter]") : "[" + std::string(1, buttons[i].key) + "]";
        line += " " + buttons[i].text;
        if (!buttons[i].enabled) line += " (unavailable)";
    }
    return line + " ";
}

}  // namespace

HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked) {
    if (config == nullptr || (config->buttonCount > 0 && config->buttons == nullptr)) return EInvalidArg;
    int shown = IdCancel;
    const linux_gtk::Shown gtk = linux_gtk::ShowTaskDialog(*config, shown);
    if (gtk == linux_gtk::Lost) return EFail;  // shown, but gone before it was answered
    if (gtk == linux_gtk::Answered) {
        if (button) *button = shown;
        if (radioButton) *radioButton = 0;
        if (verificationFlagChecked) *verificationFlagChecked = false;
        return SOk;
    }
    const linux_posix::UniqueFd terminal(linux_terminal::Open());
    if (!terminal.valid()) return EFail;  // no controlling terminal: nowhere to show it

    Dialog dialog;
    dialog.buttons = ButtonsOf(*config);
    size_t defaultIndex = 0;
    for (size_t i = 0; i < dialog.buttons.size(); ++i)
        if (dialog.buttons[i].id == config->defaultButton) defaultIndex = i;
    AssignKeys(dialog.buttons, defaultIndex);
    const bool cancellable = linux_dialog::Cancellable(*config);

    const linux_dialog::Registration<Dialog> open(g_dialogs, g_nextWindow++, dialog);
    auto notify = [&](uint32_t notification, uintptr_t wParam) {
        return linux_dialog::Notify(*config, open.window(), notification, wParam);
    };
    notify(TdnDialogConstructed, 0);
    notify(TdnCreated, 0);

    std::string text;
    if (config->windowTitle) text += Bytes(config->windowTitle) + "\n";
    if (config->mainInstruction) text += Bytes(config->mainInstruction) + "\n";
    if (config->content) {
        const std::string content = Bytes(config->content);
        text += "\n" + content;
        if (!content.empty() && content.back() != '\n') text += "\n";
    }
    if (config->footer) {
        // One empty line before the footer; the content may end with one of its own.
        const bool blankBefore = text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0;
        const bool blankBeforeCrLf = text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
        if (!blankBefore && !blankBeforeCrLf) text += "\n";
        text += Bytes(config->footer) + "\n";
    }
    // Set before the pending keys are discarded, so that none typed meanwhile is echoed or kept.
    std::optional<linux_terminal::KeyReader> reader(std::in_place, terminal.get());
    linux_terminal::KeyReader& keys = *reader;
    linux_terminal::DiscardPendingInput(terminal.get());  // keys typed before it never answer it
    linux_terminal::Write(terminal.get(), linux_terminal::CrLfLines(text) + ButtonLine(dialog.buttons, defaultIndex));

    int pressed = IdCancel;
    for (;;) {
        char letter = 0;
        const linux_terminal::Key key = keys.Next(letter);
        int chosen = 0;
        if (key == linux_terminal::Key::Closed) {
            chosen = IdCancel;  // as the close button, whether or not the dialog has one
        } else if (key == linux_terminal::Key::Enter) {
            if (dialog.buttons[defaultIndex].enabled) chosen = dialog.buttons[defaultIndex].id;
        } else if (key == linux_terminal::Key::Escape || (key == linux_terminal::Key::Letter &&
                                                          (letter == 'q' || letter == 'Q'))) {
            if (cancellable) chosen = IdCancel;
        } else if (key == linux_terminal::Key::Letter) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            for (const auto& b : dialog.buttons)
                if (b.key == lower && b.enabled) chosen = b.id;
        }
        if (chosen == 0) continue;  // not a choice that is open: wait for another key
        // The letter pressed stays on the prompt's line, as an echoed answer would.
        const std::string echoed = key == linux_terminal::Key::Letter ? std::string(1, letter) : std::string();
        linux_terminal::Write(terminal.get(), echoed + "\r\n");
        if (chosen != IdCancel && notify(TdnButtonClicked, static_cast<uintptr_t>(chosen)) == SFalse) {
            linux_terminal::Write(terminal.get(), ButtonLine(dialog.buttons, defaultIndex));
            continue;  // the callback keeps the dialog open
        }
        pressed = chosen;
        break;
    }
    reader.reset();  // the caller's mode again
    notify(TdnDestroyed, 0);
    if (button) *button = pressed;
    if (radioButton) *radioButton = 0;
    if (verificationFlagChecked) *verificationFlagChecked = false;
    return SOk;
}

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (linux_gtk::SendDialogMessage(window, message, wParam, lParam)) return 0;
    const auto it = g_dialogs.find(window);
    if (it == g_dialogs.end()) return 0;
    if (message == TdmEnableButton) {
        for (auto& b : it->second->buttons)
            if (b.id == static_cast<int>(wParam)) b.enabled = lParam != 0;
    }
    return 0;
}

}  // namespace platform
