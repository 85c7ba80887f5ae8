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
#include "platform/linux/proc/proc_root.h"
#include "platform/linux/proc/process_ref.h"

namespace platform::linux_layer {

// A process that holds one of the files, as the Restart Manager lists it.
struct Holder {
    uint32_t pid = 0;
    uint32_t applicationType = 0;
    uint64_t startTime = 0;  // FILETIME value
    uint32_t sessionId = 0;
    // The owner of the process's entries, read where the caller is not root (for root it tells
    // nothing: 0).
    uint32_t ownerUid = 0;
    // On a live root, the identity of the process (the inode of a pidfd to it; 0 when unknown).
    uint64_t identity = 0;
    std::string appName;      // bytes, as the system has them
    std::string serviceName;  // the unit without ".service", for services
    // What the scan read on the way, for the per-process calls that follow: the CPU times
    // (FILETIME units) and the image path (as ReadImagePath gives it).
    uint64_t kernelTime = 0;
    uint64_t userTime = 0;
    std::string image;
    // The scan's pidfd of the process, kept open for a shutdown that follows where an identity
    // alone cannot prove the process then (ProcRoot::keepPidfds); none where the descriptor limit
    // left no room for it, or where the root's pids are not this process's own.
    std::shared_ptr<const ProcessRef> pidfd;
    bool imageKnown = false;
    // False for a holder beyond the root's first `detailedHolders` found: its service, image,
    // identity and pidfd are unread, and its name is its command name (CompleteDetails reads them).
    bool detailed = true;
    // False for such a holder of a live root: of it only the pid (and for a caller who is not
    // root, the owner) was read, which is all that a count of holders needs; not its stat (start,
    // session, command name, type).
    bool described = true;

    // What proves the process later: its pid, identity and start time.
    ProcessProof proof() const { return {pid, identity, startTime}; }
};

// Every process under the root whose open descriptors (of any of its threads), memory maps or
// executable are one of `files`, ordered by pid; processes that began while the scan ran are read
// in later, short passes. A process that vanishes while it is read is left out, and so is one
// that keeps its entries from us (another user's, to a user who is not root). A descriptor or an
// executable that cannot be examined never hides the rest of its process: a descriptor is then
// told by the kernel's record of it (fdinfo). A call that fails for want of resources (EMFILE,
// ENFILE, ENOMEM), or a descriptor that could be one of the files and cannot be told, leaves
// unknown what the scan would have found: the scan then fails. Answers 0, or that errno (then
// `holders` is empty: a list that may lack a holder is no answer). `threads` 0: one per core.
int FindHolders(const ProcRoot& root, const std::vector<FileId>& files, std::vector<Holder>& holders,
                unsigned threads = 0);

// Reads what the scan left unread of holders[0, count) that are not `detailed`. One that was
// described is read through its /proc directory, and keeps its command name where its start
// time is no longer the holder's (another process has its pid). One that was not is examined
// again through its directory, as the process its pid has now: where that holds one of `files`
// it is read whole, else it is dropped from `holders` (it has gone, or let the file go, since
// the scan), and counted in `dropped`. Answers 0, or the errno of a call that failed for want of
// resources or of a look-up that could be made no other way (as the scan would fail).
int CompleteDetails(const ProcRoot& root, const std::vector<FileId>& files, std::vector<Holder>& holders,
                    size_t count, size_t& dropped);

}  // namespace platform::linux_layer
