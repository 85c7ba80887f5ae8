// Linux: the windows of a window process, built with GTK 3 from the control's request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/ui/gtk_loader.h"
#include "platform/linux/ui/window_channel.h"

namespace platform::linux_layer {

// Asked when a button of a task dialog is pressed: true closes the dialog with that button;
// false keeps it open. `enable(id, on)` changes a button meanwhile.
using PressHandler = std::function<bool(int32_t id, const std::function<void(int32_t, bool)>& enable)>;

// A button's text as a GTK mnemonic label: an underscore before its access key (AccessKey of
// task_dialog_shared.h, which `taken` collects), so that Alt and that key press it, and the
// text's own underscores doubled, so that it is shown as it stands.
std::string WithAccessKey(const std::string& text, std::string& taken);

// Shows the request's window and waits for it to close. Answers the pressed button's id, or
// IdCancel for Esc, the close button, or a window that went away otherwise; an OK box answers
// IdOk however it is closed.
int32_t RunWindow(const Api& gtk, const WindowRequest& request, const PressHandler& pressed);

// Shows a progress window (a spinner, the request's instruction and content, and its footer: how
// far the work has come) until `channel` is closed; each request read from it meanwhile brings a
// new footer.
void RunProgress(const Api& gtk, const WindowRequest& request, int channel);

}  // namespace platform::linux_layer
