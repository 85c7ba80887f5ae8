// The scan of a /proc tree for the processes that hold given files. It reads from a root
// directory so that tests can hand it a tree of their own; the live system is "/proc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/parse.h"

namespace platform::linux_layer {

// The holders whose details the scan reads and whose pidfds it keeps (as far as the descriptor
// limit leaves room): a report lists this many at most, and the query opens those next.
inline constexpr size_t DetailedHolders = 4096;

struct ProcRoot {
    std::string path = "/proc";
    uint64_t bootSeconds = 0;
    // The boot time was read (a /proc mounted with subset=pid has no stat file): without it
    // start times still compare, but say no time of day.
    bool bootKnown = true;
    uint64_t ticksPerSecond = 100;
    bool live = false;  // the pids are the system's own, so the kernel may be asked about them
    // On a live root, walk the maps by the PROCMAP_QUERY ioctl where the kernel has it (6.11 and
    // later) rather than read their text; false reads the text always.
    bool queryMaps = true;
    // How many holders, the first found, get their details read by the scan itself.
    size_t detailedHolders = DetailedHolders;
};

// The live /proc, its boot time read once per process: two readings of one process's start
// time then always agree, even when the clock is stepped between them.
const ProcRoot& LiveRoot();

// The /proc/PID directory of `pid` under `root`, by name and opened (none with errno set).
std::string ProcessPath(const ProcRoot& root, uint32_t pid);
UniqueFd OpenProcessDirectory(const ProcRoot& root, uint32_t pid);

// A pidfd that the scan proved to be the process /proc showed as `pid` at the time.
struct ProvenPidfd {
    ProvenPidfd(UniqueFd pidfd, uint32_t provenPid) : fd(std::move(pidfd)), pid(provenPid) {}
    ProvenPidfd(const ProvenPidfd&) = delete;
    ProvenPidfd& operator=(const ProvenPidfd&) = delete;
    // Leaves the descriptor to the exit's own close of every descriptor: what the owner of the
    // kept ones does at exit, where thousands would otherwise cost a system call each.
    void LeaveOpen() const { (void)fd.release(); }
    mutable UniqueFd fd;
    uint32_t pid = 0;
};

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
    // The scan's pidfd of the process, kept open for the calls that follow (also where pidfds
    // have no identities); none where the descriptor limit left no room for it, or where the
    // root's pids are not this process's own.
    std::shared_ptr<const ProvenPidfd> pidfd;
    // False for a holder beyond the root's first `detailedHolders` found: its name is the command name,
    // and its type, service, image, identity and pidfd are unread (CompleteDetails reads them).
    bool detailed = true;
};

// FileId of a stat result's device and inode.
FileId IdOf(uint64_t device, uint64_t inode);

// Every process under the root whose open descriptors (of any of its threads), memory maps or
// executable are one of `files`, ordered by pid. A process that vanishes or denies access while
// it is read is left out. A call that fails for want of resources (EMFILE, ENFILE, ENOMEM)
// leaves unknown what it would have read: the scan then fails, answers no holder at all, and
// puts that errno in `shortage` (else 0). `threads` 0: one per core.
std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files,
                                unsigned threads = 0, int* shortage = nullptr);

// Reads what the scan left unread of holders[0, count) that are not `detailed`, through their
// /proc directories; a process whose start time is no longer the holder's keeps its command name.
// Answers 0, or the errno of a call that failed for want of resources (as the scan would fail).
int CompleteDetails(const ProcRoot& root, std::vector<Holder>& holders, size_t count);

// The start time and the CPU times (FILETIME units) of one process, from its stat file.
struct ProcessTimes {
    uint64_t start = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};
bool ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out);

// The image path of one process from its exe link, without the kernel's " (deleted)".
bool ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out);

// The identity of the process behind a pidfd (its pidfs inode number); 0 for any other
// descriptor, and where pidfds have no identities.
uint64_t PidfdIdentity(int pidfd);

}  // namespace platform::linux_layer
