// Linux: RmShutdown, by a fresh scan of /proc and signals sent through pidfds.
#include "platform/linux/rm_shutdown_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/restart_manager_linux.h"
#include "platform/restart_manager.h"

namespace platform::linux_rm {
namespace {

constexpr uint32_t RmShutdownOnlyRegistered = 0x10;

// A holder that we hold a pidfd for: the pidfd names that one process even after its pid has
// been given to another, so a signal through it can only reach the holder.
class Target {
public:
    enum class State { Running, Exited, Denied };

    explicit Target(int pidfd) : pidfd_(pidfd) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    Target(Target&& other) noexcept : pidfd_(other.pidfd_), state_(other.state_) { other.pidfd_ = -1; }
    ~Target() {
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    int pidfd() const { return pidfd_; }
    State state() const { return state_; }
    void Set(State state) { state_ = state; }

private:
    int pidfd_;
    State state_ = State::Running;
};

int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Alive(int pidfd) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return true;
    return errno == EPERM;
}

// Sends `signal` to every target still running. One that this user may not signal (EPERM)
// stays as it is, and is not waited for.
void Signal(std::vector<Target>& targets, int signal) {
    for (Target& t : targets) {
        if (t.state() != Target::State::Running) continue;
        if (::syscall(SYS_pidfd_send_signal, t.pidfd(), signal, nullptr, 0) == 0) continue;
        t.Set(errno == ESRCH ? Target::State::Exited : Target::State::Denied);
    }
}

// Waits until every target has exited or `limitMs` has passed. A pidfd turns readable when its
// process exits, so this sleeps in poll() until something happens.
void WaitForExit(std::vector<Target>& targets, int limitMs) {
    const int64_t deadline = NowMs() + limitMs;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Target*> waiting;
        for (Target& t : targets) {
            if (t.state() != Target::State::Running) continue;
            fds.push_back({t.pidfd(), POLLIN, 0});
            waiting.push_back(&t);
        }
        if (fds.empty()) return;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return;
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents != 0) waiting[i]->Set(Target::State::Exited);
    }
}

// Opens a pidfd for the holder and makes sure it is the process the scan saw: the start time
// is read after the pidfd was opened, so a match means the pidfd was not given to a later
// process with the same pid. -1 with `gone` when the holder has exited; -1 without `gone` when
// it may still be there but cannot be made sure of.
int OpenHolder(const linux_proc::ProcRoot& root, const linux_proc::Holder& holder, bool& gone) {
    gone = false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(holder.pid), 0));
    if (pidfd < 0) {
        gone = errno == ESRCH;
        return -1;
    }
    linux_proc::ProcessTimes times;
    const bool read = holder.startTime != 0 && linux_proc::ReadProcessTimes(root, holder.pid, times);
    if (read && times.start == holder.startTime) return pidfd;
    // Another start time: the holder is gone and its pid reused. No start time to compare: it
    // is left alone, and stays unless it has exited.
    gone = read || !Alive(pidfd);
    ::close(pidfd);
    return -1;
}

}  // namespace

uint32_t StopHolders(const linux_proc::ProcRoot& root, const std::vector<linux_proc::Holder>& holders,
                     bool force) {
    for (const linux_proc::Holder& h : holders)
        if (h.applicationType == RmCritical || h.pid == 1) return ErrorFailNoActionReboot;

    const uint32_t self = static_cast<uint32_t>(::getpid());
    bool someStay = false;
    std::vector<Target> targets;
    for (const linux_proc::Holder& h : holders) {
        if (h.pid == self || h.pid == 0) {
            someStay = true;  // this process does not stop itself
            continue;
        }
        bool gone = false;
        const int pidfd = OpenHolder(root, h, gone);
        if (pidfd >= 0)
            targets.emplace_back(pidfd);
        else if (!gone)
            someStay = true;
    }

    Signal(targets, SIGTERM);
    WaitForExit(targets, ShutdownGracePeriodMs);
    if (force) {
        Signal(targets, SIGKILL);
        WaitForExit(targets, ShutdownGracePeriodMs);
    }
    for (const Target& t : targets)
        if (t.state() != Target::State::Exited) someStay = true;
    return someStay ? ErrorFailShutdown : ErrorSuccess;
}

}  // namespace platform::linux_rm

namespace platform {

uint32_t RmShutdown(uint32_t sessionHandle, uint32_t actionFlags, RmWriteStatusCallback statusCallback) {
    if ((actionFlags & ~(RmForceShutdown | linux_rm::RmShutdownOnlyRegistered)) != 0)
        return ErrorInvalidParameter;
    std::vector<linux_proc::FileId> files;
    if (!linux_rm::RegisteredFiles(sessionHandle, files)) return ErrorInvalidHandle;
    // What holds the registered files now, not what an earlier list showed; the files are the
    // ones that were reported, even if their paths have been pointed elsewhere since.
    const std::vector<linux_proc::Holder> holders = linux_rm::CurrentHolders(files);
    const uint32_t result = linux_rm::StopHolders(linux_proc::LiveRoot(), holders,
                                                  (actionFlags & RmForceShutdown) != 0);
    if (statusCallback != nullptr) statusCallback(100);
    return result;
}

}  // namespace platform
