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
#include "platform/linux/proc/process_ref.h"
#include "platform/linux/rm/sessions.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {
namespace {

// How often a holder without a pidfd is looked at while it is waited for.
constexpr int DirectoryPollMs = 10;

// A holder as the shutdown signals it: the process its proof opened (proc/process_ref.h), and
// how far it has gone.
class Target {
public:
    enum class State { Running, Exited, Denied };

    explicit Target(linux_layer::ProcessRef process) : process_(std::move(process)) {}
    const linux_layer::ProcessRef& process() const { return process_; }
    State state() const { return state_; }
    void Set(State state) { state_ = state; }

private:
    linux_layer::ProcessRef process_;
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

// Sends SIGTERM to every target still running, and SIGCONT right after it: a stopped holder
// then runs its handler and ends by its own hand instead of waiting for SIGKILL. One that this
// process may not signal (EPERM, or EINVAL outside its pid namespace) stays as it is, and is
// not waited for.
void Signal(std::vector<Target>& targets, int signal, Tally& tally) {
    for (Target& t : targets) {
        if (t.state() != Target::State::Running) continue;
        const int error = t.process().Signal(signal);
        if (error == 0) {
            if (signal == SIGTERM) t.process().Signal(SIGCONT);
            continue;
        }
        if (error == ESRCH)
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
            if (t.process().kind() == linux_layer::ProcessRef::Kind::Pidfd) {
                watched.push_back({t.process().pidfd(), POLLIN, 0});
                watchedTargets.push_back(&t);
            } else if (t.process().Ended()) {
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

Stopped StopHolders(const linux_layer::ProcRoot& root, const std::vector<linux_layer::Holder>& holders, bool force,
                    const ClosedCount& closed) {
    for (const linux_layer::Holder& h : holders)
        if (h.applicationType == RmCritical || h.pid == 1) return Stopped::NoneTouched;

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
            linux_layer::ProcessRef process;
            const linux_layer::Opened opened =
                linux_layer::OpenProven(root, rootFd.get(), h.proof(), h.pidfd.get(), ownNumbers, process);
            if (opened == linux_layer::Opened::Process) batch.emplace_back(std::move(process));
            if (opened == linux_layer::Opened::NoDescriptor) {
                if (!batch.empty()) break;  // opened again after this batch
                someStay = true;            // not one descriptor to be had: it stays, and counts
                continue;
            }
            if (opened == linux_layer::Opened::Unsure) someStay = true;
            if (opened == linux_layer::Opened::Gone) tally.Closed();
        }
        if (!Stop(batch, force, tally)) someStay = true;
    }
    return someStay ? Stopped::SomeRemain : Stopped::All;
}

}  // namespace platform::linux_layer
