// Linux: the control's windows are shown by a process of their own, so that no toolkit code runs
// in the control: as root on behalf of another user, that process is the caller, with an
// environment of its own; and a window that dies takes only itself down.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/linux/ui/window_channel.h"

namespace platform::linux_window {

enum class Outcome {
    Unavailable,  // no window could be had (no display that answers, no GTK, no caller to be): nothing shown
    Answered,     // `button` is the answer
    Lost,         // the window process died, was killed or lost its display before it answered
};

struct Answer {
    Outcome outcome = Outcome::Unavailable;
    int32_t button = 0;  // the pressed button, or IdCancel for a window closed without one
};

// Called once the window process is ready, before the request is sent: the last moment to
// change it (a dialog's creation notifications run here).
using BeforeShow = std::function<void(WindowRequest& request)>;
// Called for each button pressed: true accepts the press; false keeps the window open.
// `enable` collects changes to the buttons, applied before the window goes on.
using OnPressed = std::function<bool(int32_t id, std::vector<std::pair<int32_t, bool>>& enable)>;

// Starts a window process (the program itself, re-executed) and shows `request` through it.
// A press of a button that the request does not have, or has disabled, is not taken.
Answer ShowInWindowProcess(WindowRequest request, const BeforeShow& beforeShow, const OnPressed& onPressed);

}  // namespace platform::linux_window
