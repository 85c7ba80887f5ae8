// What the Linux process found and settled at its start, kept for the whole run: the one owner
// of the start-up state, beside the stand-in's (rm/stand_in_state.h) and the UI's
// (ui/ui_state.h). It lies at the bottom of the layer, since the top and every room may read it;
// posix/startup.h says how each member is found and what it is used for.
//
// Every member is written once, by main's first call, PrepareProcess(Startup()), on the main
// thread before any other thread or child exists, and only read after that, from any thread, so
// it needs no lock. Where PrepareProcess never ran (the platform tests), each keeps its default.
// - `standardError`: read by GetStdHandle (console_linux.cpp), on whichever thread writes a line.
// - `parent`: read by GetParentProcessId (process_linux.cpp), on the main thread: the copy that
//   the control relaunches asks which control started it.
// - `parentUid`: read by CurrentWindowUser (ui/caller_identity.cpp), as root, wherever a window
//   process is started: the main thread (a dialog or a box) or a progress thread.
// - `limitRaised`, `originalLimit`, `raisedLimit`: read where the control starts another program:
//   in the forked child of a window process before its exec (RestoreDescriptorLimit,
//   ui/window_process.cpp), and around pkexec's posix_spawn on the elevation's launch thread
//   (OriginalDescriptorLimit, ui/pkexec_start.cpp).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace platform::linux_layer {

struct ProcessStart {
    enum class Known { NotYet, Open, Closed };
    Known standardError = Known::NotYet;       // descriptor 2
    pid_t parent = 0;                          // 0: PrepareProcess has not run
    uid_t parentUid = static_cast<uid_t>(-1);  // the parent's real user; (uid_t)-1: not known
    // The descriptor limit as the process found it, and the one it was raised to.
    bool limitRaised = false;
    rlimit originalLimit{};
    rlimit raisedLimit{};
};

// The one start-up state of this process. A plain object, not built on first use: a forked
// child reads it before its exec, where nothing may allocate or take a lock.
ProcessStart& Startup();

}  // namespace platform::linux_layer
