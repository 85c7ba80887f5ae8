// What the Linux UI carries from one seam call to the next, and what its elevation keeps, in one
// place. What the process found at its start is the start-up owner's (posix/startup_state.h).
//
// - `terminalDialogs` and `gtkDialogs`: the task dialogs open now, by the window handle that
//   TaskDialogIndirect gives their callback; a SendMessageW to that handle finds its dialog here
//   while the dialog is open (Registration adds and drops it). The two kinds count
//   their handles apart, so that neither is taken for the other.
// - `gtkUnavailable`: set once a window process found no GTK or no display; from then on every
//   dialog and box goes to the terminal.
// - `lastShown`: the text that a message box showed last on the terminal (ShowBoxOnTerminal),
//   and the terminal it showed it on; the control's own copy of it on standard error, when that
//   is the same terminal, is left out once (WriteFile), then forgotten.
// - `boxWritten`: the line written to standard error for a box whose window went away unread;
//   the same line written next (WriteFile) is left out once, then forgotten.
// - `answeredDisplay`: the connection of the last display probe that was answered, kept open
//   until GTK has connected (an X server whose last client leaves resets itself).
// - `keyWakeFd`: the write end of the pipe that wakes the terminal's key reader, while one
//   reads; the one thing its signal handler reaches.
// - `memoryReserve`: the memory that RunToTheEnd sets aside on the main thread; the new-handler,
//   on whichever thread runs out, takes it (an atomic exchange, nothing else) and frees it.
// - `gtkOnce`, `gtk` and `gtkReady`: GTK's calls, looked up by the window process's first Gtk()
//   (once, under `gtkOnce`) and only read after that; `gtkReady` is &gtk once GTK has started.
// - `pendingPkexec`: a pidfd of the pkexec that the runas start watches, from its start until it
//   has become the program or ended (KeepPending, Settle); the exit handler that
//   `pendingEndsAtExit` records as registered ends one still kept (EndPending). Atomics: the
//   exit handler may run on whichever thread calls exit.
// - `windowUserOnce` and `windowUser`: whom the window processes run as, worked out by the first
//   window's CurrentWindowUser (once, under `windowUserOnce`, on whichever thread starts it) and
//   only read after that: nothing it reads changes within a run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/handles.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/caller_identity.h"
#include "platform/linux/ui/gtk_loader.h"

namespace platform::linux_layer {

struct TerminalDialog;  // terminal_dialog.cpp
struct GtkDialog;       // ui/gtk_dialogs.cpp

template <typename Dialog>
struct OpenDialogs {
    std::map<Handle, Dialog*> byWindow;
    Handle nextWindow;
};

struct ShownReport {
    std::string bytes;  // without the line's CR LF
    dev_t terminal = 0;
    bool known = false;  // bytes were shown on `terminal`, and not yet left out
};

struct UiState {
    OpenDialogs<TerminalDialog> terminalDialogs{{}, 0x10000};
    OpenDialogs<GtkDialog> gtkDialogs{{}, 0x40000000};
    std::atomic<bool> gtkUnavailable{false};
    ShownReport lastShown;
    std::string boxWritten;  // empty: none to leave out
    UniqueFd answeredDisplay;
    std::atomic<int> keyWakeFd{-1};
    std::atomic<void*> memoryReserve{nullptr};
    std::once_flag gtkOnce;
    Api gtk;
    const Api* gtkReady = nullptr;
    std::atomic<int> pendingPkexec{-1};
    std::atomic<bool> pendingEndsAtExit{false};
    std::once_flag windowUserOnce;
    WindowUser windowUser;
};

// What a signal handler, the new-handler and an exit handler read here must be lock-free.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void*>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The one state of this process's UI. A plain object, not built on first use: a signal handler
// reads keyWakeFd through it.
UiState& Ui();

}  // namespace platform::linux_layer
