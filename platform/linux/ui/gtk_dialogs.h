// Linux: the task dialog and the message boxes as GTK windows, for a session with a display,
// each shown by a window process of its own (window_process.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/handles.h"
#include "platform/linux/ui/window_process.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {

// True while a window may be tried: a display is named, and no window process has found GTK
// unusable yet. MarkUnavailable records that one has (the terminal is used from then on).
bool WindowsPossible();
void MarkUnavailable();

// Shows the dialog in a GTK window and waits for it to close. `pressed` gets the chosen button's
// id, or IdCancel for Esc and the window's close button. Unavailable (WindowOutcome) also where
// WindowsPossible is false; an Unavailable answer marks the windows unavailable.
WindowOutcome ShowTaskDialog(const TaskDialogConfig& config, int& pressed);

// Shows a message box with an OK button; answers as ShowTaskDialog.
WindowOutcome ShowMessageBox(const char16_t* text, const char16_t* title, uint32_t style);

// Handles a message to an open GTK task dialog; false when `window` is not one.
bool SendDialogMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace platform::linux_layer
