// The scan of a /proc tree for the processes that hold given files. It reads from a root
// directory so that tests can hand it a tree of their own; the live system is "/proc".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/proc_parse.h"

namespace platform::linux_proc {

struct ProcRoot {
    std::string path = "/proc";
    uint64_t bootSeconds = 0;
    uint64_t ticksPerSecond = 100;
    bool live = false;  // the pids are the system's own, so the kernel may be asked about them
    // On a live root, walk the maps by the PROCMAP_QUERY ioctl where the kernel has it (6.11 and
    // later) rather than read their text; false reads the text always.
    bool queryMaps = true;
};

// The live /proc, its boot time read once per process: two readings of one process's start
// time then always agree, even when the clock is stepped between them.
const ProcRoot& LiveRoot();

// A process that holds one of the files, as the Restart Manager lists it.
struct Holder {
    uint32_t pid = 0;
    uint64_t startTime = 0;  // FILETIME value
    std::string appName;     // bytes, as the system has them
    uint32_t applicationType = 0;
    std::string serviceName;  // the unit without ".service", for services
    uint32_t sessionId = 0;
    uint32_t ownerUid = 0;
    // What the scan read on the way, for the per-process calls that follow: the CPU times
    // (FILETIME units), the image path (as ReadImagePath gives it) and, on a live root, the
    // identity of the process that they describe (the inode of a pidfd to it; 0 when unknown).
    uint64_t kernelTime = 0;
    uint64_t userTime = 0;
    std::string image;
    bool imageKnown = false;
    uint64_t identity = 0;
};

// FileId of a stat result's device and inode.
FileId IdOf(uint64_t device, uint64_t inode);

// The identities of `paths` that exist (a path that cannot be stat'ed is held by nobody).
std::vector<FileId> IdentifyFiles(const std::vector<std::string>& paths);

// Every process under the root whose open descriptors (of any of its threads), memory maps or
// executable are one of `files`, ordered by pid. A process that vanishes or denies access while
// it is read is left out. A call that fails for want of resources (EMFILE, ENFILE, ENOMEM)
// leaves unknown what it would have read: the scan then fails, answers no holder at all, and
// puts that errno in `shortage` (else 0). `threads` 0: one per core.
std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files,
                                unsigned threads = 0, int* shortage = nullptr);

// The start time and the CPU times (FILETIME units) of one process, from its stat file.
struct ProcessTimes {
    uint64_t start = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};
bool ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out);

// The image path of one process from its exe link, without the kernel's " (deleted)".
bool ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out);

// Keeps the times and images of the holders that have an identity, in place of those kept
// before; RecallDetails then answers for a pidfd to one of these processes without reading /proc.
void RememberDetails(const std::vector<Holder>& holders);
struct ProcessDetails {
    ProcessTimes times;
    std::string image;
    bool imageKnown = false;
};
bool RecallDetails(int pidfd, ProcessDetails& out);

// The identity that the last remembered scan proved for the process that /proc listed as `pid`
// (0: none): a pidfd opened for `pid` now with that same identity is that very process.
uint64_t ProvenIdentity(uint32_t pid);

// The identity of the process behind a pidfd (its pidfs inode number); 0 for any other
// descriptor, and where pidfds have no identities.
uint64_t PidfdIdentity(int pidfd);

}  // namespace platform::linux_proc
