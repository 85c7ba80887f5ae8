// Linux: the standard descriptors and SIGPIPE, settled at the start of the process.
#include "platform/linux/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform::linux_startup {
namespace {

enum class Known { NotYet, Open, Closed };
Known g_standardError = Known::NotYet;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void PrepareProcess() {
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
}

bool StandardErrorWasOpen() {
    if (g_standardError == Known::NotYet) return IsOpen(2);
    return g_standardError == Known::Open;
}

}  // namespace platform::linux_startup
