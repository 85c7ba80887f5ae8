// Linux: the task dialog in a GTK window when a display is there, else on the controlling
// terminal, where single keys answer it.
#include <optional>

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

}  // namespace

HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked) {
    if (config == nullptr || (config->buttonCount > 0 && config->buttons == nullptr)) return EInvalidArg;
    int shown = IdCancel;
    const linux_layer::Shown gtk = linux_layer::ShowTaskDialog(*config, shown);
    if (gtk == linux_layer::Lost) return EFail;  // shown, but gone before it was answered
    if (gtk == linux_layer::Answered) return Answer(shown, button, radioButton, verificationFlagChecked);
    const std::optional<int> pressed = linux_layer::AskOnTerminal(*config);
    if (!pressed) return EFail;  // no controlling terminal: nowhere to show it
    return Answer(*pressed, button, radioButton, verificationFlagChecked);
}

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (linux_layer::SendDialogMessage(window, message, wParam, lParam)) return 0;
    linux_layer::SendTerminalDialogMessage(window, message, wParam, lParam);
    return 0;
}

}  // namespace platform
