// The start of the Linux program: closed standard descriptors and SIGPIPE.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/linux/startup.h"

namespace {

std::string Target(int fd) {
    char link[256];
    // The link is the calling process's own, so this runs in the child. A closed descriptor has no
    // link and gives an empty string; readlink adds no terminating zero, hence the explicit
    // length.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

TEST(LinuxStartup, ClosedStandardDescriptorsAreOnDevNullAndStandardErrorCountsAsMissing) {
    struct Case {
        const char* what;
        std::vector<int> closed;
    } const cases[] = {
        {"none closed", {}},
        {"standard error closed", {2}},
        {"all three closed", {0, 1, 2}},
        {"standard input closed", {0}},
    };
    // Each case gets its own child, since PrepareProcess changes descriptors, the SIGPIPE action
    // and a remembered state for the whole process.
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd : c.closed) ::close(fd);
            platform::linux_startup::PrepareProcess();
            int failures = 0;
            bool stderrClosed = false;
            for (int fd : c.closed) {
                if (Target(fd) != "/dev/null") failures |= 1;
                stderrClosed = stderrClosed || fd == 2;
            }
            // A descriptor opened now must not take a standard number.
            const int next = ::dup(0);
            // dup takes the lowest free number, so 3 or more proves 0-2 are all occupied; a failed
            // dup, -1, counts too.
            if (next <= 2) failures |= 2;
            const platform::Handle handle = platform::GetStdHandle(platform::StdErrorHandle);
            // Descriptor 2 is open again by now, so the handle must reflect how it was before
            // PrepareProcess.
            if ((handle == platform::NullHandle) != stderrClosed) failures |= 4;
            struct sigaction pipe {};
            if (::sigaction(SIGPIPE, nullptr, &pipe) != 0 || pipe.sa_handler != SIG_IGN) failures |= 8;
            ::_exit(failures);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        // The bits add up: 5 means both the /dev/null and the handle checks failed.
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (1: not /dev/null, 2: a standard number reused, "
                                          << "4: the standard-error handle, 8: SIGPIPE)";
    }
}

}  // namespace
