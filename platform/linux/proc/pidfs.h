// The pidfs file system (Linux 6.9), on which every process has an inode number of its own
// that is never given to another: a process's identity.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform::linux_layer {

// The device of pidfs, or nothing where pidfds have no file system of their own.
std::optional<dev_t> PidfsDevice();

// The process behind `pidfd` (a pidfd, nothing else) has not been reaped (a zombie has not), so
// its pid still names it. A running process is told by a poll that finds nothing to read, the
// cheapest look; one that has ended is asked by a signal of 0, as PidfdAlive does.
bool PidfdNotReaped(int pidfd);

// Whether a process keeps its identity when no descriptor refers to it: a pidfd opened after the
// last one was closed has the same inode number. Then the identity alone proves the process
// later, and no pidfd need be kept for it; where not (or where pidfds have no identities), only a
// pidfd kept from the proof on does. Asked once, of a thread of this process made for the question.
bool IdentitiesOutliveDescriptors();

// The identity of the process behind a pidfd (its pidfs inode number); 0 for any other
// descriptor, and where pidfds have no identities.
uint64_t PidfdIdentity(int pidfd);

}  // namespace platform::linux_layer
