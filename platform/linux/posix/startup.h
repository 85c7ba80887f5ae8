// What the Linux program settles before anything else runs (its standard descriptors, the
// signal that a broken pipe would send, its descriptor limit), and how a run ends whose memory
// runs out.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// Opens /dev/null on each of descriptors 0-2 that is closed, so that no descriptor opened later
// (a display connection, the terminal) can take one of their numbers, ignores SIGPIPE, so that
// a write to a pipe whose reader has gone fails instead of ending the process, and raises the
// soft descriptor limit to the hard one: a scan and a shutdown of thousands of holders keep a
// descriptor for each. Called once, first thing in main.
void PrepareProcess();

// The process that started this one, as PrepareProcess found it first thing (where it never
// ran, the parent now). A parent that ends later hands its children to another process, and the
// control that relaunches itself ends as soon as its copy has started: the copy asks which
// process started it after that.
uint32_t ParentAtStart();

// Whether descriptor 2 was open when PrepareProcess ran; where it never ran (the platform
// tests), whether it is open now.
bool StandardErrorWasOpen();

// The line that ends a run whose memory ran out, and the run: `run`'s exit code, or 1 after
// that line on standard error where it throws std::bad_alloc (nothing else is allocated on
// the way out, and no abort leaves the host without a line: a reserve set aside here makes
// room for throwing where the runtime had none, and a run short even of that ends at once).
inline constexpr char OutOfMemoryLine[] = "the control ran out of memory (error 8).\r\n";
int RunToTheEnd(int (*run)());

// Sets the soft descriptor limit back to what it was before PrepareProcess raised it, for a
// program that this process starts (it gets the limit its caller gave us: some programs still
// use select(), which cannot take descriptors above 1023). One system call, async-signal-safe:
// a forked child calls it before exec. Does nothing where the limit was never raised.
void RestoreDescriptorLimit();

// While it lives, this process's soft descriptor limit is the original one, so that a child
// started meanwhile by posix_spawn (which has no step between fork and exec) inherits it.
// Descriptors already open stay open; new ones are numbered below the original limit.
class OriginalDescriptorLimit {
public:
    OriginalDescriptorLimit();
    ~OriginalDescriptorLimit();
    OriginalDescriptorLimit(const OriginalDescriptorLimit&) = delete;
    OriginalDescriptorLimit& operator=(const OriginalDescriptorLimit&) = delete;
};

}  // namespace platform::linux_layer
