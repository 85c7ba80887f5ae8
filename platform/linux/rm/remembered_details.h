// What the last scan read of its holders, kept for the per-process calls that follow (see
// stand_in_state.h for when each call fills and reads it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/proc/process_reads.h"
#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// Keeps the times, images and pidfds of the holders that have an identity, in place of those
// kept before; RecallDetails then answers for a pidfd to one of these processes without reading /proc.
void RememberDetails(const std::vector<Holder>& holders);
struct ProcessDetails {
    ProcessTimes times;
    std::string image;
    bool imageKnown = false;
};
bool RecallDetails(int pidfd, ProcessDetails& out);

// A duplicate (close-on-exec, above the standard streams) of the pidfd that the last remembered
// scan kept for `pid`, while that process has not been reaped; -1 otherwise. RecallDetails knows
// the duplicate by its number, with no call to the system, until ForgetHandle.
int DuplicateKeptPidfd(uint32_t pid);
// Whatever `fd` refers to next is none of the duplicates handed out: called before it is closed,
// and for a descriptor that another way of opening a process gives out.
void ForgetHandle(int fd);

// The identity that the last remembered scan proved for the process that /proc listed as `pid`
// (0: none): a pidfd opened for `pid` now with that same identity is that very process.
uint64_t ProvenIdentity(uint32_t pid);

}  // namespace platform::linux_layer
