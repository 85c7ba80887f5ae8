// The task dialog and the message box on the controlling terminal, where the seam's dialog and
// box go when no window can be had: the text a line each, then the buttons, each pressed by one
// key (Enter for the default one; q, Esc, Ctrl-C or the end of input close it).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/handles.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {

// Shows the dialog on the controlling terminal and answers the button that closed it (IdCancel
// for a close), after the notifications the system sends; none when there is no terminal.
std::optional<int> AskOnTerminal(const TaskDialogConfig& config);

// SendMessageW for a task dialog open on the terminal (TDM_ENABLE_BUTTON); false when `window`
// is none of them.
bool SendTerminalDialogMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Shows a message box on the controlling terminal, its title and text and then "[Enter] OK", and
// waits for Enter, space, q, Esc or whatever closes a dialog; false when there is no terminal.
// Its text is remembered as shown there (RememberShown): the same text written next to standard
// error, when that is this terminal, is left out once.
bool ShowBoxOnTerminal(const char16_t* text, const char16_t* title);

}  // namespace platform::linux_layer
