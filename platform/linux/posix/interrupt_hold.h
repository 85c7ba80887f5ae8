// The signals that would end the control half-way through a shutdown (a terminal that hangs up,
// Ctrl-C, a polite kill), held back from the moment Kill is chosen until the re-check is done
// (to the end of the run where no shutdown followed).
#pragma once

#include <signal.h>

#include <mutex>

namespace platform::linux_layer {

// Whether the signals are held back, and the calling thread's mask before that. The one
// instance is the stand-in owner's (stand_in_state.h).
struct InterruptHold {
    std::mutex mutex;
    bool holding = false;
    sigset_t before{};
};

// Blocks SIGHUP, SIGINT, SIGTERM and SIGQUIT on the calling thread, which is the control's only
// one from the dialog's answer to the shutdown's end (threads that it starts later inherit the
// block). No handler is installed: the terminal code's own stay as they are, and one that
// passes on a signal it caught once the dialog is gone (raise) leaves it pending here. A second
// call does nothing more.
void HoldInterrupts(InterruptHold& hold);

// Ends the hold. Where none of the four came meanwhile, the mask is as it was before; one that
// came stays held back (blocked and pending) to the end of the process, so that the control
// still ends with the shutdown's own code. Does nothing where nothing was held back.
void ReleaseInterrupts(InterruptHold& hold);

}  // namespace platform::linux_layer
