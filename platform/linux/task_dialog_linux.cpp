// Linux: the task dialog in a GTK window when a display is there, else on the controlling
// terminal, where single keys answer it.
#include <optional>

#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/ui/terminal_dialog.h"
#include "platform/task_dialog.h"

namespace platform {
namespace {

HResult Answer(int pressed, int* button, int* radioButton, bool* verificationFlagChecked) {
    if (button) *button = pressed;
    if (radioButton) *radioButton = 0;
    if (verificationFlagChecked) *verificationFlagChecked = false;
    return SOk;
}

bool IsOwnButton(const TaskDialogConfig& config, uintptr_t id) {
    for (uint32_t i = 0; i < config.buttonCount; ++i)
        if (static_cast<uintptr_t>(config.buttons[i].id) == id) return true;
    return false;
}

// The dialog's callback, seen first by this one: once one of the dialog's own buttons, the
// action it offers beside the common answers (Kill All Processes beside OK), closes it, a
// hang-up, Ctrl-C or polite kill is held back from that moment (interrupt_hold.h), so that the
// action is seen through and the control still ends with its own code. The hold begins before
// the dialog is gone: a signal that came with the key is then held too.
HResult HoldOnAction(Handle window, uint32_t notification, uintptr_t wParam, intptr_t lParam, intptr_t data) {
    const auto& config = *reinterpret_cast<const TaskDialogConfig*>(data);
    const HResult answer =
        config.callback ? config.callback(window, notification, wParam, lParam, config.callbackData) : SOk;
    if (notification == TdnButtonClicked && answer != SFalse && IsOwnButton(config, wParam))
        linux_layer::HoldInterrupts(linux_layer::State().interrupts);
    return answer;
}

}  // namespace

HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked) {
    if (config == nullptr || (config->buttonCount > 0 && config->buttons == nullptr)) return EInvalidArg;
    TaskDialogConfig watched = *config;
    watched.callback = HoldOnAction;
    watched.callbackData = reinterpret_cast<intptr_t>(config);
    int shown = IdCancel;
    switch (linux_layer::ShowTaskDialog(watched, shown)) {
        case linux_layer::WindowOutcome::Answered: return Answer(shown, button, radioButton, verificationFlagChecked);
        // Shown, but gone before it was answered (the display went away, or the window process
        // died): the dialog failed. The control takes that as a report that could not be shown
        // and exits 1 after its error line (filelock/report_dialog.cpp, app/controller.cpp).
        case linux_layer::WindowOutcome::Lost: return EFail;
        case linux_layer::WindowOutcome::Unavailable: break;  // no window to be had: the terminal
    }
    const std::optional<int> pressed = linux_layer::AskOnTerminal(watched);
    if (!pressed) return EFail;  // no controlling terminal: nowhere to show it
    return Answer(*pressed, button, radioButton, verificationFlagChecked);
}

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (linux_layer::SendDialogMessage(window, message, wParam, lParam)) return 0;
    linux_layer::SendTerminalDialogMessage(window, message, wParam, lParam);
    return 0;
}

}  // namespace platform
