// What the last scan read of its holders, and the process handles that OpenProcess hands out:
// entries of the stand-in's own table, not descriptors (see stand_in_state.h for who fills and
// reads each part).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/proc/process_ref.h"
#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// What one scan read of the holders it detailed, by ascending pid: their times, and their images
// side by side in one string.
struct RecordedScan {
    std::vector<uint32_t> pids;
    std::vector<ProcessTimes> times;  // beside `pids`
    std::vector<uint32_t> imageEnds;  // beside `pids`: where each image ends in `images`
    std::vector<bool> imageKnown;     // beside `pids`
    std::string images;
};

// What the process handle calls answer of a recorded process.
struct ProcessDetails {
    ProcessTimes times;
    std::string_view image;
    bool imageKnown = false;
};

// Keeps what the scan read of the holders it detailed (their images are moved out of
// `holders`), in place of what the scan before it kept: from here on OpenProcess of one of those
// pids is that process as the scan proved it, whatever has the pid since.
void RememberDetails(std::vector<Holder>& holders);
inline void RememberDetails(std::vector<Holder>&& holders) { RememberDetails(holders); }

// A handle of the table: a value below -1, which no descriptor and no pseudo handle is.
bool IsProcessHandle(Handle handle);

// A handle to the process that the last remembered scan read as `pid`, opened with no system
// call; NullHandle where that scan did not detail `pid`.
Handle OpenRecordedProcess(uint32_t pid);

// A handle to the process of `process`, whose descriptor the table owns until the handle is
// closed; NullHandle for none.
Handle OpenProvenProcess(ProcessRef process);

// What an open handle refers to, for as long as it stays open: the details the scan read
// (`recorded`), or the process of its reference (borrowed from the table's, valid while the
// handle stays open). False for a handle that is not open.
struct ProcessView {
    bool recorded = false;
    ProcessDetails details;
    ProcessRef process;
};
bool ViewProcess(Handle handle, ProcessView& out);

// The table forgets a handle: its slot is free, and what it kept is let go (the descriptor that
// proved the process; a recorded process's costs no system call). False for a handle not open.
bool ForgetProcessHandle(Handle handle);

}  // namespace platform::linux_layer
