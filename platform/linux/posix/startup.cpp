// Linux: the standard descriptors, SIGPIPE and the descriptor limit, settled at the start of the
// process, and the end of a run whose memory ran out.
#include "platform/linux/posix/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

enum class Known { NotYet, Open, Closed };
Known g_standardError = Known::NotYet;
pid_t g_parentAtStart = 0;  // 0: PrepareProcess has not run

// The descriptor limit as the process found it, and the one it raised it to; written once in
// PrepareProcess, before any other thread or child exists, and only read afterwards.
bool g_limitRaised = false;
rlimit g_originalLimit{};
rlimit g_raisedLimit{};

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above the kernel's nr_open): the limit stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    g_originalLimit = limit;
    g_raisedLimit = raised;
    g_limitRaised = true;
}

// Throwing std::bad_alloc takes memory of its own. The C++ runtime sets some aside for that at
// start, but not where that start already had too little: then the first allocation that fails
// gives this reserve back to make room for the exception, and one that fails after it ends the
// run at once, with the same line.
constexpr size_t MemoryReserveBytes = 64 * 1024;
void* g_memoryReserve = nullptr;

[[noreturn]] void EndForWantOfMemory() {
    WriteAll(2, OutOfMemoryLine, sizeof OutOfMemoryLine - 1);
    ::_exit(1);
}

void OnExhaustedMemory() {
    if (g_memoryReserve == nullptr) EndForWantOfMemory();
    std::free(g_memoryReserve);
    g_memoryReserve = nullptr;
    throw std::bad_alloc();
}

}  // namespace

void PrepareProcess() {
    // First of all, and before SIGPIPE is ignored below, which is how the process that started
    // this one can see that it has been taken note of (shell_linux.cpp waits for it).
    g_parentAtStart = ::getppid();
    g_standardError = IsOpen(2) ? Known::Open : Known::Closed;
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
    RaiseDescriptorLimit();
}

int RunToTheEnd(int (*run)()) {
    g_memoryReserve = std::malloc(MemoryReserveBytes);
    std::set_new_handler(OnExhaustedMemory);
    try {
        return run();
    } catch (const std::bad_alloc&) {
        WriteAll(2, OutOfMemoryLine, sizeof OutOfMemoryLine - 1);
        return 1;
    }
}

uint32_t ParentAtStart() {
    return static_cast<uint32_t>(g_parentAtStart != 0 ? g_parentAtStart : ::getppid());
}

bool StandardErrorWasOpen() {
    if (g_standardError == Known::NotYet) return IsOpen(2);
    return g_standardError == Known::Open;
}

void RestoreDescriptorLimit() {
    if (g_limitRaised) ::setrlimit(RLIMIT_NOFILE, &g_originalLimit);
}

OriginalDescriptorLimit::OriginalDescriptorLimit() { RestoreDescriptorLimit(); }

OriginalDescriptorLimit::~OriginalDescriptorLimit() {
    if (g_limitRaised) ::setrlimit(RLIMIT_NOFILE, &g_raisedLimit);
}

}  // namespace platform::linux_layer
