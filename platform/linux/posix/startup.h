// What the Linux program settles before anything else runs: its standard descriptors, the
// signal that a broken pipe would send, its descriptor limit; and what it found there, as the
// rest of the run asks for it. What was found is kept in the start-up owner (startup_state.h),
// which each of these is given.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/linux/posix/startup_state.h"

namespace platform::linux_layer {

// Opens /dev/null on each of descriptors 0-2 that is closed, so that no descriptor opened later
// (a display connection, the terminal) can take one of their numbers, ignores SIGPIPE, so that
// a write to a pipe whose reader has gone fails instead of ending the process, and raises the
// soft descriptor limit to the hard one: a scan and a shutdown of thousands of holders keep a
// descriptor for each. Called once, first thing in main.
void PrepareProcess(ProcessStart& start);

// The process that started this one, as PrepareProcess found it first thing (where it never
// ran, the parent now). A parent that ends later hands its children to another process, and the
// control that relaunches itself ends as soon as its copy has started: the copy asks which
// process started it after that.
uint32_t ParentAtStart(const ProcessStart& start);

// The real user of that process, as /proc showed it while it was still this process's parent;
// (uid_t)-1 where it could not be told. pkexec executes the program in its own process, so under
// pkexec this is the user who ran it.
uid_t ParentUidAtStart(const ProcessStart& start);

// Whether descriptor 2 was open when PrepareProcess ran; where it never ran (the platform
// tests), whether it is open now.
bool StandardErrorWasOpen(const ProcessStart& start);

// Sets the soft descriptor limit back to what it was before PrepareProcess raised it, for a
// program that this process starts (it gets the limit its caller gave us: some programs still
// use select(), which cannot take descriptors above 1023). One system call, async-signal-safe:
// a forked child calls it before exec. Does nothing where the limit was never raised.
void RestoreDescriptorLimit(const ProcessStart& start);

// While it lives, this process's soft descriptor limit is the original one, so that a child
// started meanwhile by posix_spawn (which has no step between fork and exec) inherits it.
// Descriptors already open stay open; new ones are numbered below the original limit.
class OriginalDescriptorLimit {
public:
    explicit OriginalDescriptorLimit(const ProcessStart& start);
    ~OriginalDescriptorLimit();
    OriginalDescriptorLimit(const OriginalDescriptorLimit&) = delete;
    OriginalDescriptorLimit& operator=(const OriginalDescriptorLimit&) = delete;

private:
    const ProcessStart& start_;
};

}  // namespace platform::linux_layer
