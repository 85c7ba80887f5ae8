// A /proc tree to read, and how a process's directory in it is named. Tests hand the reader a
// tree of their own; the live system's is "/proc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/posix/support.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {

// The holders whose details the scan reads: a report lists this many at most, and the query
// opens those next.
inline constexpr size_t DetailedHolders = RmMaxListedProcesses;

struct ProcRoot {
    std::string path = "/proc";
    uint64_t bootSeconds = 0;
    // The boot time was read (a /proc mounted with subset=pid has no stat file): without it
    // start times still compare, but say no time of day.
    bool bootKnown = true;
    uint64_t ticksPerSecond = 100;
    bool live = false;  // the pids are the system's own, so the kernel may be asked about them
    // What the live /proc was seen to do when it was first read (Linux 6.2 and later: the size of
    // a /proc/PID/fd directory is the number of descriptors open; ever since 2.6: the link count
    // of /proc/PID/task is two more than the threads), so that a process's descriptors are looked
    // at by number, without a listing, and its threads counted without reading its stat. Where a
    // tree does not do it, both are read the long way.
    bool descriptorCounts = false;
    bool threadLinks = false;
    // On a live root, walk the maps by the PROCMAP_QUERY ioctl where the kernel has it (6.11 and
    // later) rather than read their text; false reads the text always.
    bool queryMaps = true;
    // How many holders, the first found, get their details read by the scan itself.
    size_t detailedHolders = DetailedHolders;
    // On a live root, keep the pidfd that the scan proved for each detailed holder (as far as
    // the descriptor limit leaves room): for a shutdown where an identity alone cannot prove the
    // process later (IdentitiesOutliveDescriptors).
    bool keepPidfds = false;
};

// The live /proc, its boot time read once per process: two readings of one process's start
// time then always agree, even when the clock is stepped between them.
const ProcRoot& LiveRoot();

// The /proc/PID directory of `pid` under `root`, by name, and opened into `out` (0, or the errno
// of the open).
std::string ProcessPath(const ProcRoot& root, uint32_t pid);
int OpenProcessDirectory(const ProcRoot& root, uint32_t pid, UniqueFd& out);

}  // namespace platform::linux_layer
