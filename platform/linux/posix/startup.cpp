// Linux: the standard descriptors, SIGPIPE and the descriptor limit, settled at the start of the
// process, and the one start-up state that keeps what was found.
#include "platform/linux/posix/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

ProcessStart g_startup;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void RaiseDescriptorLimit(ProcessStart& start) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above the kernel's nr_open): the limit stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    start.originalLimit = limit;
    start.raisedLimit = raised;
    start.limitRaised = true;
}

// The real user of `parent`, from its /proc status; kept only when `parent` is still this
// process's parent after the read, so that the entry read cannot be another process's that took
// over its number. Allocates nothing: this runs before the control can report exhausted memory.
uid_t RealUidOf(pid_t parent) {
    char path[32] = "/proc/";
    char* const end = std::to_chars(path + 6, path + 20, parent).ptr;
    std::memcpy(end, "/status", 8);
    char status[4096];
    size_t used = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<uid_t>(-1);
    while (used < sizeof status) {
        const ssize_t n = RetryAfterSignal([&] { return ::read(fd, status + used, sizeof status - used); });
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    const std::string_view text(status, used);
    const size_t uid = text.find("\nUid:\t");
    if (uid == std::string_view::npos) return static_cast<uid_t>(-1);
    std::string_view rest = text.substr(uid + 6);
    uint64_t value = 0;
    if (!TakeNumber(rest, 10, value, UINT32_MAX - 1) || ::getppid() != parent) return static_cast<uid_t>(-1);
    return static_cast<uid_t>(value);
}

}  // namespace

ProcessStart& Startup() { return g_startup; }

void PrepareProcess(ProcessStart& start) {
    // First of all, and before SIGPIPE is ignored below, which is how the process that started
    // this one can see that it has been taken note of (ui/pkexec_start.cpp waits for it).
    start.parent = ::getppid();
    // Only root asks whose the parent is (whom its windows are shown as).
    if (::geteuid() == 0) start.parentUid = RealUidOf(start.parent);
    start.standardError = IsOpen(2) ? ProcessStart::Known::Open : ProcessStart::Known::Closed;
    for (int fd = 0; fd <= 2; ++fd) {
        if (IsOpen(fd)) continue;
        // The lowest free number is taken, which is `fd` itself: the ones below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // Children get the default back where they are started (the relaunch's spawn attributes).
    ::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit(start);
}

uint32_t ParentAtStart(const ProcessStart& start) {
    return static_cast<uint32_t>(start.parent != 0 ? start.parent : ::getppid());
}

uid_t ParentUidAtStart(const ProcessStart& start) { return start.parentUid; }

bool StandardErrorWasOpen(const ProcessStart& start) {
    if (start.standardError == ProcessStart::Known::NotYet) return IsOpen(2);
    return start.standardError == ProcessStart::Known::Open;
}

void RestoreDescriptorLimit(const ProcessStart& start) {
    if (start.limitRaised) ::setrlimit(RLIMIT_NOFILE, &start.originalLimit);
}

OriginalDescriptorLimit::OriginalDescriptorLimit(const ProcessStart& start) : start_(start) {
    RestoreDescriptorLimit(start_);
}

OriginalDescriptorLimit::~OriginalDescriptorLimit() {
    if (start_.limitRaised) ::setrlimit(RLIMIT_NOFILE, &start_.raisedLimit);
}

}  // namespace platform::linux_layer
