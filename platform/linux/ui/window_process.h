// Linux: the control's windows are shown by a process of their own, so that no toolkit code runs
// in the control: that process is never root (as root it is the caller, or an unprivileged
// identity of its own), has an environment of its own, and a window that dies takes only itself
// down.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/window_channel.h"

namespace platform::linux_layer {

// What became of a window the control asked for: the one answer of the GTK side, which the
// seam's dialog and box answer from (task_dialog_linux.cpp, ui_linux.cpp).
enum class WindowOutcome {
    // No window could be had (no display that answers, no GTK, no user to become): nothing was
    // shown. The terminal is asked instead, for this and for every later dialog and box; where
    // there is no terminal either, the task dialog fails as for a Lost window, and a box is not
    // shown at all (nothing of it goes to standard error).
    Unavailable,
    Answered,  // `button` is the answer
    // The window went away before it was answered: the display went away (the toolkit then ends
    // its process), or the window process died or was killed. Nothing is asked again, and this
    // is where the exit code of a display that goes away comes from: the task dialog fails
    // (E_FAIL), which the control reports as a report that could not be shown, and exits 1; a
    // box's text goes to standard error instead (unshown_box.h), and the exit code stays the one
    // the control had chosen (0 after a Kill's summary, the error's own after an error box).
    Lost,
};

struct WindowAnswer {
    WindowOutcome outcome = WindowOutcome::Unavailable;
    int32_t button = 0;  // the pressed button, or IdCancel for a window closed without one
};

// Called once the window process is ready, before the request is sent: the last moment to
// change it (a dialog's creation notifications run here).
using BeforeShow = std::function<void(WindowRequest& request)>;
// Called for each button pressed: true accepts the press; false keeps the window open.
// `enable` collects changes to the buttons, applied before the window goes on.
using OnPressed = std::function<bool(int32_t id, std::vector<std::pair<int32_t, bool>>& enable)>;

// A window process that is running, for a window the control ends itself (the progress window).
struct Started {
    UniqueFd channel;  // our end of its socket
    UniqueFd pidfd;
    pid_t pid = -1;
};

// Starts a window process as the user its windows are shown as (caller_identity.h); false when
// it could not be started. It first tells Ready or Unavailable on `channel`. Its standard
// streams are on /dev/null, so that nothing the toolkit says reaches the control's standard
// error, which is its host's.
bool StartWindowProcess(Started& started);

// Closes the channel, gives the process up to `limitMs` to go, then kills it; reaps it either
// way. Does nothing for one not started.
void FinishWindowProcess(Started& started, int limitMs);

// Starts a window process (the program itself, re-executed) and shows `request` through it.
// A press of a button that the request does not have, or has disabled, is not taken.
WindowAnswer ShowInWindowProcess(WindowRequest request, const BeforeShow& beforeShow,
                                 const OnPressed& onPressed);

}  // namespace platform::linux_layer
