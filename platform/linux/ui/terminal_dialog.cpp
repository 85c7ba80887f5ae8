// Linux: the task dialog and the message box on the controlling terminal, where single keys
// answer them.
#include "platform/linux/ui/terminal_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/escape.h"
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

// Enter for the default button; for every other one its access key (AccessKey), never q, which
// cancels, else a digit.
void AssignKeys(std::vector<DialogButton>& buttons, size_t defaultIndex) {
    std::string taken = "q";
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (i == defaultIndex) continue;
        const size_t at = AccessKey(buttons[i].text, taken);
        if (at != std::string::npos) {
            buttons[i].key = taken.back();
            continue;
        }
        for (char d = '1'; d <= '9'; ++d) {
            if (taken.find(d) == std::string::npos) {
                buttons[i].key = d;
                taken += d;
                break;
            }
        }
    }
}

// The buttons in one row, or a row each where one row is wider than the terminal.
std::string ButtonLine(const std::vector<DialogButton>& buttons, size_t defaultIndex, int columns) {
    std::vector<std::string> each;
    for (size_t i = 0; i < buttons.size(); ++i) {
        std::string button = i == defaultIndex ? std::string("[Enter]") : "[" + std::string(1, buttons[i].key) + "]";
        button += " " + buttons[i].text;
        if (!buttons[i].enabled) button += " (unavailable)";
        each.push_back(std::move(button));
    }
    std::string line;
    for (const std::string& button : each) line += (line.empty() ? "" : "   ") + button;
    if (columns > 0 && ColumnsOf(line) + 1 > static_cast<size_t>(columns)) {
        line.clear();
        for (const std::string& button : each) line += (line.empty() ? "" : "\r\n") + button;
    }
    return line + " ";
}

// The lines of a text (CR LF or LF ends; a last line end starts no line of its own), each wrapped
// to the terminal's width.
std::vector<std::string> RowsOf(const std::string& text, int columns) {
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t length = end - start - (end > start && text[end - 1] == '\r' ? 1 : 0);
        for (std::string& row : WrapLine(std::string_view(text).substr(start, length), columns))
            rows.push_back(std::move(row));
        start = end + 1;
    }
    return rows;
}

// What the question is about, as the report begins: its content's first two paragraphs (the
// file, then how many hold it), wrapped.
std::vector<std::string> HeadOf(const std::string& content, int columns) {
    std::vector<std::string> head;
    int paragraphs = 0;
    for (const std::string& line : RowsOf(content, 0)) {
        if (!line.empty()) {
            for (std::string& row : WrapLine(line, columns)) head.push_back(std::move(row));
        } else if (!head.empty() && !head.back().empty() && ++paragraphs == 2) {
            break;
        } else if (!head.empty()) {
            head.emplace_back();
        }
    }
    while (!head.empty() && head.back().empty()) head.pop_back();
    return head;
}

// The text above the buttons, a row each: title, main instruction, then the content as it stands
// after one empty row, and the footer after one empty row (the content's own counts), every line
// wrapped at the terminal's width. Where all of it does not fit the terminal's height, what the
// question is about (HeadOf) is shown again above the footer, so that it is on the screen with
// the question; the whole text stays above it, in the terminal's scrollback.
std::string TerminalText(const TaskDialogConfig& config, TerminalSize size, size_t buttonRows) {
    std::vector<std::string> rows;
    const auto add = [&](const std::string& text) {
        for (std::string& row : RowsOf(text, size.columns)) rows.push_back(std::move(row));
    };
    if (config.windowTitle) add(Showable(config.windowTitle));
    if (config.mainInstruction) add(Showable(config.mainInstruction));
    std::string content;
    if (config.content) {
        content = Showable(config.content);
        rows.emplace_back();
        add(content);
    }
    std::vector<std::string> question;
    if (config.footer) question = RowsOf(Showable(config.footer), size.columns);
    const auto blankBefore = [](const std::vector<std::string>& above) { return above.empty() || above.back().empty(); };
    const size_t total = rows.size() + (config.footer && !blankBefore(rows) ? 1 : 0) + question.size() + buttonRows;
    if (size.rows > 0 && total > static_cast<size_t>(size.rows)) {
        const std::vector<std::string> head = HeadOf(content, size.columns);
        if (!head.empty()) {
            if (!blankBefore(rows)) rows.emplace_back();
            rows.insert(rows.end(), head.begin(), head.end());
        }
    }
    if (config.footer) {
        if (!blankBefore(rows)) rows.emplace_back();
        rows.insert(rows.end(), question.begin(), question.end());
    }
    std::string text;
    for (const std::string& row : rows) text += row + "\r\n";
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
    const TerminalSize size = SizeOf(fd);
    const std::string buttons = ButtonLine(dialog.buttons, defaultIndex, size.columns);
    const size_t buttonRows = 1 + static_cast<size_t>(std::count(buttons.begin(), buttons.end(), '\n'));
    Write(fd, TerminalText(config, size, buttonRows) + buttons);
    for (;;) {
        char letter = 0;
        const Key key = keys.Next(letter);
        const int chosen = ChosenButton(dialog, defaultIndex, cancellable, key, letter);
        if (chosen == 0) continue;  // not a choice that is open: wait for another key
        // The letter pressed stays on the prompt's line, as an echoed answer would.
        const std::string echoed = key == Key::Letter ? std::string(1, letter) : std::string();
        Write(fd, echoed + "\r\n");
        if (chosen != IdCancel && notify(TdnButtonClicked, static_cast<uintptr_t>(chosen)) == SFalse) {
            Write(fd, ButtonLine(dialog.buttons, defaultIndex, SizeOf(fd).columns));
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

namespace {

// Enter closes the box, as do space, Escape, q and whatever closes a dialog; other keys are passed over.
bool ClosesTheBox(Key key, char letter) {
    if (key == Key::Other) return false;
    return key != Key::Letter || letter == ' ' || letter == 'q' || letter == 'Q';
}

}  // namespace

bool ShowBoxOnTerminal(const char16_t* text, const char16_t* title) {
    UniqueFd terminal(Open());
    if (!terminal.valid()) return false;  // no controlling terminal: nowhere to show it
    const int fd = terminal.get();
    {
        KeyReader keys(fd);
        DiscardPendingInput(fd);  // a key pressed before the box must not close it
        const std::string shown = Showable(title) + "\n" + Showable(text) + "\n[Enter] OK ";
        Write(fd, CrLfLines(WrapLines(shown, SizeOf(fd).columns)));
        for (;;) {
            char letter = 0;
            const Key key = keys.Next(letter);
            if (ClosesTheBox(key, letter)) break;
        }
        Write(fd, "\r\n");
    }
    terminal.reset();
    RememberShown(Utf16ToBytes(text ? text : u""));
    return true;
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
