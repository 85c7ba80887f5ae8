// Linux: the task dialog on the controlling terminal, where single keys answer it.
#include "platform/linux/ui/terminal_dialog.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/task_dialog_shared.h"
#include "platform/linux/ui/terminal.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

struct DialogButton {
    int id = 0;
    std::string text;
    char key = 0;  // the letter that presses it; 0 for the default button, which Enter presses
    bool enabled = true;
};

}  // namespace

struct TerminalDialog {
    std::vector<DialogButton> buttons;
};

namespace {

using Dialog = TerminalDialog;

// Every text as the terminal may be given it: escaped, CR LF kept as the line break.
std::string Showable(const char16_t* text) {
    return text ? ShowableText(text, LocaleCharset()) : std::string();
}

std::vector<DialogButton> ButtonsOf(const TaskDialogConfig& config) {
    std::vector<DialogButton> buttons;
    for (const auto& c : CommonButtons)
        if (config.commonButtons & c.flag) buttons.push_back({c.id, c.text});
    for (uint32_t i = 0; i < config.buttonCount; ++i)
        buttons.push_back({config.buttons[i].id, Showable(config.buttons[i].text)});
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

// The text above the buttons, a line each: title, main instruction, then the content as it
// stands after one empty line, and the footer after one empty line (the content's own counts).
std::string TerminalText(const TaskDialogConfig& config) {
    std::string text;
    if (config.windowTitle) text += Showable(config.windowTitle) + "\n";
    if (config.mainInstruction) text += Showable(config.mainInstruction) + "\n";
    if (config.content) {
        const std::string content = Showable(config.content);
        text += "\n" + content;
        if (!content.empty() && content.back() != '\n') text += "\n";
    }
    if (config.footer) {
        const bool blankBefore = text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0;
        const bool blankBeforeCrLf = text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
        if (!blankBefore && !blankBeforeCrLf) text += "\n";
        text += Showable(config.footer) + "\n";
    }
    return text;
}

// The button that a key chooses, or 0 when it chooses none that is open now.
int ChosenButton(const Dialog& dialog, size_t defaultIndex, bool cancellable, Key key,
                 char letter) {
    using Key = Key;
    if (key == Key::Closed) return IdCancel;  // as the close button, whether or not the dialog has one
    if (key == Key::Enter) return dialog.buttons[defaultIndex].enabled ? dialog.buttons[defaultIndex].id : 0;
    if (key == Key::Escape || (key == Key::Letter && (letter == 'q' || letter == 'Q')))
        return cancellable ? IdCancel : 0;
    if (key != Key::Letter) return 0;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    int chosen = 0;
    for (const auto& b : dialog.buttons)
        if (b.key == lower && b.enabled) chosen = b.id;
    return chosen;
}

// Shows the dialog on the terminal and reads keys until one chooses an open button that the
// callback lets close the dialog; the terminal has the caller's mode again when it returns.
template <typename Notify>
int AskOnTerminal(int fd, const TaskDialogConfig& config, const Dialog& dialog, size_t defaultIndex,
                  const Notify& notify) {
    const bool cancellable = Cancellable(config);
    // Set before the pending keys are discarded, so that none typed meanwhile is echoed or kept.
    KeyReader keys(fd);
    DiscardPendingInput(fd);  // keys typed before it never answer it
    Write(fd, CrLfLines(TerminalText(config)) +
                                  ButtonLine(dialog.buttons, defaultIndex));
    for (;;) {
        char letter = 0;
        const Key key = keys.Next(letter);
        const int chosen = ChosenButton(dialog, defaultIndex, cancellable, key, letter);
        if (chosen == 0) continue;  // not a choice that is open: wait for another key
        // The letter pressed stays on the prompt's line, as an echoed answer would.
        const std::string echoed = key == Key::Letter ? std::string(1, letter) : std::string();
        Write(fd, echoed + "\r\n");
        if (chosen != IdCancel && notify(TdnButtonClicked, static_cast<uintptr_t>(chosen)) == SFalse) {
            Write(fd, ButtonLine(dialog.buttons, defaultIndex));
            continue;  // the callback keeps the dialog open
        }
        return chosen;
    }
}

}  // namespace

std::optional<int> AskOnTerminal(const TaskDialogConfig& config) {
    const UniqueFd terminal(Open());
    if (!terminal.valid()) return std::nullopt;  // no controlling terminal: nowhere to show it

    Dialog dialog;
    dialog.buttons = ButtonsOf(config);
    const size_t defaultIndex = DefaultButtonIndex(dialog.buttons, config.defaultButton);
    AssignKeys(dialog.buttons, defaultIndex);
    OpenDialogs<Dialog>& dialogs = Ui().terminalDialogs;
    const Registration<Dialog> open(dialogs.byWindow, dialogs.nextWindow++, dialog);
    auto notify = [&](uint32_t notification, uintptr_t wParam) {
        return Notify(config, open.window(), notification, wParam);
    };
    notify(TdnDialogConstructed, 0);
    notify(TdnCreated, 0);
    const int pressed = AskOnTerminal(terminal.get(), config, dialog, defaultIndex, notify);
    notify(TdnDestroyed, 0);
    return pressed;
}

bool SendTerminalDialogMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const std::map<Handle, Dialog*>& dialogs = Ui().terminalDialogs.byWindow;
    const auto it = dialogs.find(window);
    if (it == dialogs.end()) return false;
    if (message == TdmEnableButton) {
        for (auto& b : it->second->buttons)
            if (b.id == static_cast<int>(wParam)) b.enabled = lParam != 0;
    }
    return true;
}

}  // namespace platform::linux_layer
