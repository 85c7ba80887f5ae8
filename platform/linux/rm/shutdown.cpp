// The Linux Restart Manager's shutdown: signals sent through process handles to what a scan listed.
#include "platform/linux/rm/shutdown.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/rm/sessions.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {
namespace {

// How often a holder without a pidfd is looked at while it is waited for.
constexpr int DirectoryPollMs = 10;

// A holder as the scanned /proc shows it, by one descriptor: a pidfd for the process where one
// can be had, which poll() reports the exit of; else its /proc/PID directory, which names that
// one process for as long as it lives (reads through it fail once it has been reaped, and
// pidfd_send_signal takes it). The pidfd that the scan kept is used as it is, and stays the
// scan's: it needs no descriptor of its own.
class Target {
public:
    enum class State { Running, Exited, Denied };

    Target(linux_layer::UniqueFd handle, bool isPidfd)
        : handle_(std::move(handle)), fd_(handle_.get()), isPidfd_(isPidfd) {}
    explicit Target(const linux_layer::ProvenPidfd& kept) : fd_(kept.fd.get()), isPidfd_(true) {}
    int directory() const { return isPidfd_ ? -1 : fd_; }
    int pidfd() const { return isPidfd_ ? fd_ : -1; }
    // The handle signals go through: the kernel refuses both kinds (EINVAL) for a process
    // outside this process's pid namespace, so a signal never reaches another process.
    int signalFd() const { return fd_; }
    State state() const { return state_; }
    void Set(State state) { state_ = state; }

private:
    linux_layer::UniqueFd handle_;  // none for a kept pidfd
    int fd_;
    bool isPidfd_;
    State state_ = State::Running;
};

// How many holders are gone so far, told as it changes.
struct Tally {
    const ClosedCount& tell;
    size_t of = 0;
    size_t closed = 0;
    void Closed() {
        ++closed;
        if (tell) tell(closed, of);
    }
};

void Exited(Target& t, Tally& tally) {
    t.Set(Target::State::Exited);
    tally.Closed();
}

// This process has no descriptor left to open (its own limit, or the system's).
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The process of a /proc/PID directory has been reaped: its entries are gone.
bool Reaped(int directory) { return !linux_layer::ProcessDirectoryAlive(directory); }

bool ReadStat(int directory, linux_layer::ProcStat& stat) {
    errno = 0;  // a text that does not parse is no shortage of descriptors
    std::string text;
    return linux_layer::ReadWholeFile(directory, "stat", text) && linux_layer::ParseStat(text, stat);
}

// The process of the directory has ended: reaped, or a zombie with no thread left (a main
// thread that ended while others run is a zombie too, and the process lives on).
bool Ended(int directory) {
    linux_layer::ProcStat stat;
    if (!ReadStat(directory, stat)) return Reaped(directory);
    return (stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1;
}

// Sends SIGTERM to every target still running, and SIGCONT right after it: a stopped holder
// then runs its handler and ends by its own hand instead of waiting for SIGKILL. One that this
// process may not signal (EPERM, or EINVAL outside its pid namespace) stays as it is, and is
// not waited for.
void Signal(std::vector<Target>& targets, int signal, Tally& tally) {
    for (Target& t : targets) {
        if (t.state() != Target::State::Running) continue;
        if (linux_layer::SendSignal(t.signalFd(), signal)) {
            if (signal == SIGTERM) linux_layer::SendSignal(t.signalFd(), SIGCONT);
            continue;
        }
        if (errno == ESRCH)
            Exited(t, tally);
        else
            t.Set(Target::State::Denied);
    }
}

// Waits until every target has exited or `limitMs` has passed. A pidfd turns readable when its
// process exits, so this sleeps on all those of the targets still running at once, and each one
// that exits is known as it does (the count the shutdown tells follows them); a target known by
// its directory alone is looked at every few milliseconds meanwhile. At the deadline the pidfds
// are looked at once more.
void WaitForExit(std::vector<Target>& targets, int limitMs, Tally& tally) {
    const int64_t deadline = linux_layer::NowMs() + limitMs;
    std::vector<pollfd> watched;
    std::vector<Target*> watchedTargets;
    for (;;) {
        bool directories = false;
        watched.clear();
        watchedTargets.clear();
        for (Target& t : targets) {
            if (t.state() != Target::State::Running) continue;
            if (t.pidfd() >= 0) {
                watched.push_back({t.pidfd(), POLLIN, 0});
                watchedTargets.push_back(&t);
            } else if (Ended(t.directory())) {
                Exited(t, tally);
            } else {
                directories = true;
            }
        }
        if (watched.empty() && !directories) return;
        const int64_t now = linux_layer::NowMs();
        const int64_t until = directories ? std::min(deadline, now + DirectoryPollMs) : deadline;
        const int timeoutMs = static_cast<int>(std::max<int64_t>(0, until - now));
        const int ready = ::poll(watched.data(), watched.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) return;
        for (size_t i = 0; ready > 0 && i < watched.size(); ++i)
            if (watched[i].revents & (POLLIN | POLLHUP)) Exited(*watchedTargets[i], tally);
        if (now >= deadline) return;
    }
}

enum class Opened { Target, Gone, Unsure, NoDescriptor };

// Opens the process that the scan proved, by the identity it recorded: a pidfd opened for the
// pid now is that process only when it has that identity (a pidfs inode, never given to
// another process). A process that merely took over the number, even within the same clock
// tick, is never signalled.
Opened OpenProvenHolder(const linux_layer::Holder& holder, std::vector<Target>& targets) {
    linux_layer::UniqueFd pidfd = linux_layer::OpenPidfd(holder.pid);
    if (!pidfd.valid()) {
        if (OutOfDescriptors(errno)) return Opened::NoDescriptor;
        return errno == ESRCH ? Opened::Gone : Opened::Unsure;
    }
    if (linux_layer::PidfdIdentity(pidfd.get()) != holder.identity) return Opened::Gone;
    targets.emplace_back(std::move(pidfd), true);
    return Opened::Target;
}

// The kept pidfd where the scan left one, else a pidfd by the identity (where identities outlive
// the descriptors). Without either: opens
// the holder's directory in the scanned /proc and makes sure it is the process the scan saw: the
// start time is read through the directory after it was opened, so a match means it was not
// given to a later process with the same pid. A pidfd takes the directory's place only where the
// pids of /proc are this process's own, and only when the directory's process was still there
// after pidfd_open, which then cannot have opened another process.
Opened OpenHolder(const linux_layer::ProcRoot& root, int rootFd, const linux_layer::Holder& holder,
                  bool ownNumbers, std::vector<Target>& targets) {
    // The scan's own pidfd is the process it read and no other, whatever has taken the pid since
    // (a signal through it once that process has been reaped fails with ESRCH).
    if (holder.pidfd && holder.pidfd->pid == holder.pid && holder.pidfd->fd.valid()) {
        targets.emplace_back(*holder.pidfd);
        return Opened::Target;
    }
    // An identity proves the process only where it outlives the descriptors (else a pidfd opened
    // now has another one, whatever process it is).
    if (holder.identity != 0 && ownNumbers && linux_layer::IdentitiesOutliveDescriptors())
        return OpenProvenHolder(holder, targets);
    linux_layer::UniqueFd directory(
        ::openat(rootFd, std::to_string(holder.pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        if (OutOfDescriptors(errno)) return Opened::NoDescriptor;
        return errno == ENOENT || errno == ESRCH ? Opened::Gone : Opened::Unsure;
    }
    linux_layer::ProcStat stat;
    if (!ReadStat(directory.get(), stat)) {
        if (OutOfDescriptors(errno)) return Opened::NoDescriptor;
        return Reaped(directory.get()) ? Opened::Gone : Opened::Unsure;
    }
    if (holder.startTime == 0)  // nothing to compare: left alone, and stays unless it has ended
        return Ended(directory.get()) ? Opened::Gone : Opened::Unsure;
    if (linux_layer::StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond) != holder.startTime)
        return Opened::Gone;  // another start time: the holder is gone and its pid reused
    linux_layer::UniqueFd pidfd =
        ownNumbers ? linux_layer::PidfdOfDirectory(directory.get(), holder.pid) : linux_layer::UniqueFd();
    if (pidfd.valid())
        targets.emplace_back(std::move(pidfd), true);
    else
        targets.emplace_back(std::move(directory), false);
    return Opened::Target;
}

// SIGTERM, the grace period, and with `force` SIGKILL and another wait; true when every target
// has exited.
bool Stop(std::vector<Target>& targets, bool force, Tally& tally) {
    Signal(targets, SIGTERM, tally);
    WaitForExit(targets, ShutdownGracePeriodMs, tally);
    if (force) {
        Signal(targets, SIGKILL, tally);
        WaitForExit(targets, ShutdownGracePeriodMs, tally);
    }
    bool allExited = true;
    for (const Target& t : targets)
        if (t.state() != Target::State::Exited) allExited = false;
    return allExited;
}

}  // namespace

uint32_t StopHolders(const linux_layer::ProcRoot& root, const std::vector<linux_layer::Holder>& holders,
                     bool force, const ClosedCount& closed) {
    for (const linux_layer::Holder& h : holders)
        if (h.applicationType == RmCritical || h.pid == 1) return ErrorFailNoActionReboot;

    // This process and its ancestors as the scanned /proc numbers them: a shell that holds the
    // file and started the control is never ended under it.
    const uint32_t self = linux_layer::SelfIn(root);
    const std::vector<uint32_t> ancestors = linux_layer::AncestorsIn(root, self);
    const bool ownNumbers = root.live && self == static_cast<uint32_t>(::getpid());
    const linux_layer::UniqueFd rootFd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool someStay = !rootFd.valid() && !holders.empty();
    Tally tally{closed};
    tally.of = static_cast<size_t>(std::count_if(holders.begin(), holders.end(),
                                                 [self](const linux_layer::Holder& h) { return h.pid != self; }));
    if (closed) closed(0, tally.of);
    // A descriptor is kept for each target until it has been stopped. Where the descriptors run
    // out (this process's limit, or the system's), the holders are taken in batches: the ones
    // opened so far are stopped and their descriptors closed before the next are opened.
    size_t next = 0;
    while (rootFd.valid() && next < holders.size()) {
        std::vector<Target> batch;
        for (; next < holders.size(); ++next) {
            const linux_layer::Holder& h = holders[next];
            if (h.pid == self) continue;  // never listed, and never its own victim
            if (h.pid == 0 || std::find(ancestors.begin(), ancestors.end(), h.pid) != ancestors.end()) {
                someStay = true;
                continue;
            }
            const Opened opened = OpenHolder(root, rootFd.get(), h, ownNumbers, batch);
            if (opened == Opened::NoDescriptor) {
                if (!batch.empty()) break;  // opened again after this batch
                someStay = true;            // not one descriptor to be had: it stays, and counts
                continue;
            }
            if (opened == Opened::Unsure) someStay = true;
            if (opened == Opened::Gone) tally.Closed();
        }
        if (!Stop(batch, force, tally)) someStay = true;
    }
    return someStay ? ErrorFailShutdown : ErrorSuccess;
}

}  // namespace platform::linux_layer
