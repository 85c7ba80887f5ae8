// One process, referred to so that it is never mistaken for a later one with the same pid: what
// proves it (ProcessProof), the descriptor that names it while it lives (ProcessRef), and the one
// ladder by which a proof is opened again. The scan, the shutdown and OpenProcess all take
// processes through these.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/proc_root.h"

namespace platform::linux_layer {

// What tells a process from a later one that is given its pid: the identity of a pidfd to it (its
// pidfs inode, never given to another process; 0 where pidfds have none) and its start time
// (FILETIME units; 0 where it was not read).
struct ProcessProof {
    uint32_t pid = 0;
    uint64_t identity = 0;
    uint64_t startTime = 0;
};

// Whether two proofs are of the same process: the same pid, and the same identity where both
// have one, else the same (known) start time.
inline bool SameProcess(const ProcessProof& a, const ProcessProof& b) {
    if (a.pid != b.pid) return false;
    if (a.identity != 0 && b.identity != 0) return a.identity == b.identity;
    return a.startTime != 0 && a.startTime == b.startTime;
}

// A process referred to by one descriptor: a pidfd, which poll() reports the exit of, or its
// /proc/PID directory, which names that one process for as long as it lives (reads through it
// fail once it has been reaped, and pidfd_send_signal takes it). Either way a signal through it
// reaches that process or none (the kernel refuses both kinds, EINVAL, for a process outside
// this process's pid namespace). A reference owns its descriptor, or borrows one that another
// reference keeps (the scan's kept pidfd), which must then outlive it.
class ProcessRef {
public:
    enum class Kind : uint8_t { None, Pidfd, Directory };

    ProcessRef() = default;
    ProcessRef(UniqueFd fd, Kind kind, uint32_t pid) : owned_(std::move(fd)), fd_(owned_.get()), kind_(kind), pid_(pid) {}
    static ProcessRef Borrowing(const ProcessRef& kept) {
        ProcessRef ref;
        ref.fd_ = kept.fd_;
        ref.kind_ = kept.kind_;
        ref.pid_ = kept.pid_;
        return ref;
    }
    ProcessRef(ProcessRef&& other) noexcept { *this = std::move(other); }
    ProcessRef& operator=(ProcessRef&& other) noexcept {
        owned_ = std::move(other.owned_);
        fd_ = std::exchange(other.fd_, -1);
        kind_ = std::exchange(other.kind_, Kind::None);
        pid_ = other.pid_;
        return *this;
    }

    bool valid() const { return fd_ >= 0 && kind_ != Kind::None; }
    Kind kind() const { return kind_; }
    uint32_t pid() const { return pid_; }  // as the /proc it was opened from numbered it
    int fd() const { return fd_; }
    int pidfd() const { return kind_ == Kind::Pidfd ? fd_ : -1; }
    int directory() const { return kind_ == Kind::Directory ? fd_ : -1; }

    // Sends `signal` to the process; 0, or the errno (ESRCH: it has been reaped).
    int Signal(int signal) const;
    // The process has not been reaped, so what is read by its pid now is its own.
    bool NotReaped() const;
    // The process has ended: reaped, or a zombie with no thread left (a main thread that ended
    // while others run is a zombie too, and the process lives on). For a pidfd: it has turned
    // readable.
    bool Ended() const;
    // Its pid as the live /proc numbers it now; -1 when it has been reaped (or the directory is
    // none of the live /proc's).
    int64_t PidNow() const;
    // Moves an owned descriptor off 0, 1 and 2, which a program may put something else on;
    // false (and the reference none) where no other number could be had.
    bool KeepOffStandardStreams();

private:
    UniqueFd owned_;  // none where borrowed
    int fd_ = -1;
    Kind kind_ = Kind::None;
    uint32_t pid_ = 0;
};

// What opening a proof answers.
enum class Opened { Process, Gone, Unsure, NoDescriptor };

// Opens the process that `proof` proves, as `root` numbers it (`rootFd` is root's directory),
// into `out`: the process of `kept` (a pidfd kept from the proof on) where there is one;
// else, where an identity proves it (`ownNumbers`: the root's pids are this process's, and
// identities outlive the descriptors), a pidfd opened now that has that identity; else its
// /proc/PID directory, whose start time read through it after it was opened must be the proof's,
// then a pidfd made from it where the numbers are ours. Gone: the proof's process has gone, and
// whatever has its pid now is another (never taken); Unsure: it could not be told, or the proof
// has nothing to compare; NoDescriptor: this process has no descriptor left to open.
Opened OpenProven(const ProcRoot& root, int rootFd, const ProcessProof& proof, const ProcessRef* kept,
                  bool ownNumbers, ProcessRef& out);

// Opens whatever process has `pid` under `root` now, the same way as the last step of OpenProven
// (its directory, then a pidfd where the numbers are ours). 0, or the errno of the directory's
// open (ENOENT: no such process).
int OpenCurrent(const ProcRoot& root, uint32_t pid, bool ownNumbers, ProcessRef& out);

}  // namespace platform::linux_layer
