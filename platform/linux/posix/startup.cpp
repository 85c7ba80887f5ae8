// Linux: the standard descriptors, SIGPIPE and the descriptor limit, settled at the start of the
// process.
#include "platform/linux/posix/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform::linux_layer {
namespace {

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

}  // namespace

void PrepareProcess(ProcessStart& start) {
    // First of all, and before SIGPIPE is ignored below, which is how the process that started
    // this one can see that it has been taken note of (ui/pkexec_start.cpp waits for it).
    start.parent = ::getppid();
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
