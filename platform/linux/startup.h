// What the Linux program settles before anything else runs: its standard descriptors and the
// signal that a broken pipe would send.
#pragma once

namespace platform::linux_startup {

// Opens /dev/null on each of descriptors 0-2 that is closed, so that no descriptor opened later
// (a display connection, the terminal) can take one of their numbers, and ignores SIGPIPE, so
// that a write to a pipe whose reader has gone fails instead of ending the process. Called once,
// first thing in main.
void PrepareProcess();

// Whether descriptor 2 was open when PrepareProcess ran; where it never ran (the platform
// tests), whether it is open now.
bool StandardErrorWasOpen();

}  // namespace platform::linux_startup
