// Linux: one process referred to by a pidfd or its /proc/PID directory, and the ladder that opens
// a proof of a process again.
#include "platform/linux/proc/process_ref.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/linux/posix/bounded_child.h"
#include "platform/linux/posix/descriptors.h"
#include "platform/linux/posix/numbers.h"
#include "platform/linux/proc/parse.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/proc/process_reads.h"

namespace platform::linux_layer {
namespace {

// The pid of a /proc/PID directory, as the live /proc numbers it; -1 for any other directory.
int64_t PidOfDirectory(int directory) {
    char link[4096];
    char name[DescriptorNameSize];
    NameDescriptor(directory, name);
    const ssize_t n = ::readlink(name, link, sizeof link);
    const std::string prefix = LiveRoot().path + "/";
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return -1;
    const std::string_view path(link, static_cast<size_t>(n));
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 10)
        return -1;
    uint64_t pid = 0;
    if (!ParseDecimal(path.substr(prefix.size()), pid)) return -1;
    return static_cast<int64_t>(pid);
}

// The process of a /proc/PID directory has ended: reaped, or a zombie with no thread left.
bool DirectoryProcessEnded(int directory) {
    ProcStat stat;
    if (ReadStatAt(directory, stat) != 0) return !ProcessDirectoryAlive(directory);
    return (stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1;
}

// This process has no descriptor left to open (its own limit, or the system's).
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The directory's process, or (where the numbers are ours) a pidfd opened while it was still
// there, which names the same process.
ProcessRef ReferTo(UniqueFd directory, uint32_t pid, bool ownNumbers) {
    UniqueFd pidfd = ownNumbers ? PidfdOfDirectory(directory.get(), pid) : UniqueFd();
    if (pidfd.valid()) return ProcessRef(std::move(pidfd), ProcessRef::Kind::Pidfd, pid);
    return ProcessRef(std::move(directory), ProcessRef::Kind::Directory, pid);
}

// A pidfd opened for the pid now is the proof's process only when it has the proof's identity:
// a process that merely took over the number, even within the same clock tick, is never taken.
Opened OpenByIdentity(const ProcessProof& proof, ProcessRef& out) {
    UniqueFd pidfd = OpenPidfd(proof.pid);
    if (!pidfd.valid()) {
        if (OutOfDescriptors(errno)) return Opened::NoDescriptor;
        return errno == ESRCH ? Opened::Gone : Opened::Unsure;
    }
    if (PidfdIdentity(pidfd.get()) != proof.identity) return Opened::Gone;
    out = ProcessRef(std::move(pidfd), ProcessRef::Kind::Pidfd, proof.pid);
    return Opened::Process;
}

}  // namespace

int ProcessRef::Signal(int signal) const { return SendSignal(fd_, signal) ? 0 : errno; }

bool ProcessRef::NotReaped() const {
    return kind_ == Kind::Pidfd ? PidfdNotReaped(fd_) : ProcessDirectoryAlive(fd_);
}

bool ProcessRef::Ended() const {
    if (kind_ == Kind::Pidfd) {
        pollfd look{fd_, POLLIN, 0};
        return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLIN | POLLHUP)) != 0;
    }
    return DirectoryProcessEnded(fd_);
}

int64_t ProcessRef::PidNow() const {
    if (kind_ == Kind::Directory) return PidOfDirectory(fd_);
    std::string fdinfo;
    const std::string name = "/proc/self/fdinfo/" + std::to_string(fd_);
    if (!ReadWholeFile(AT_FDCWD, name.c_str(), fdinfo)) return -1;
    return PidFromFdinfo(fdinfo);
}

Opened OpenProven(const ProcRoot& root, int rootFd, const ProcessProof& proof, const ProcessRef* kept,
                  bool ownNumbers, ProcessRef& out) {
    // A pidfd kept from the proof on is the process it proved and no other, whatever has taken
    // the pid since (a signal through it once that process has been reaped fails with ESRCH).
    if (kept && kept->pid() == proof.pid && kept->valid()) {
        out = ProcessRef::Borrowing(*kept);
        return Opened::Process;
    }
    // An identity proves the process only where it outlives the descriptors (else a pidfd opened
    // now has another one, whatever process it is).
    if (proof.identity != 0 && ownNumbers && IdentitiesOutliveDescriptors()) return OpenByIdentity(proof, out);
    UniqueFd directory(OpenDirectory(rootFd, std::to_string(proof.pid).c_str()));
    if (!directory.valid()) {
        if (OutOfDescriptors(errno)) return Opened::NoDescriptor;
        return errno == ENOENT || errno == ESRCH ? Opened::Gone : Opened::Unsure;
    }
    ProcStat stat;
    if (const int error = ReadStatAt(directory.get(), stat)) {
        if (OutOfDescriptors(error)) return Opened::NoDescriptor;
        return ProcessDirectoryAlive(directory.get()) ? Opened::Unsure : Opened::Gone;
    }
    if (proof.startTime == 0)  // nothing to compare: left alone, and stays unless it has ended
        return DirectoryProcessEnded(directory.get()) ? Opened::Gone : Opened::Unsure;
    // Read through the directory after it was opened: the same start time is the same process.
    if (StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond) != proof.startTime)
        return Opened::Gone;  // another start time: the process is gone and its pid reused
    out = ReferTo(std::move(directory), proof.pid, ownNumbers);
    return Opened::Process;
}

int OpenCurrent(const ProcRoot& root, uint32_t pid, bool ownNumbers, ProcessRef& out) {
    UniqueFd directory;
    if (const int error = OpenProcessDirectory(root, pid, directory)) return error;
    out = ReferTo(std::move(directory), pid, ownNumbers);
    return 0;
}

bool ProcessRef::KeepOffStandardStreams() {
    if (!owned_.valid()) return valid();
    owned_ = UniqueFd(AboveStandardStreams(owned_.release()));
    fd_ = owned_.get();
    if (!owned_.valid()) kind_ = Kind::None;
    return valid();
}

}  // namespace platform::linux_layer
