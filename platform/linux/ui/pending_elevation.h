// Linux: the pkexec that the control started and that has not become the elevated program yet.
// When the control gives up waiting for it (the elevation's time limit) and ends, that pkexec is
// ended too, so that no elevated copy appears after the control has said it did not.
#pragma once

namespace platform::linux_layer {

// Keeps a pidfd of the pkexec (dup'd: the caller keeps its own) until Settle; from the first
// call on, the process's exit ends a pkexec still kept.
void KeepPending(int pidfd);

// pkexec has become the program, or has ended: nothing is to be ended at exit.
void Settle();

// Ends the kept pkexec now: SIGTERM, and SIGKILL if it is still there a moment later. What runs
// at exit; also for the tests.
void EndPending();

}  // namespace platform::linux_layer
