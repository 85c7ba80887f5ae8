// The start of the Linux program: closed standard descriptors, SIGPIPE and the descriptor limit.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/testing/test_support.h"

namespace {

// Checks PrepareProcess from the outside, by running it in forked children. It changes the
// standard descriptors, the SIGPIPE action, the descriptor limit and the start-up state of the
// process that calls it, so the fork keeps the test runner and the next case untouched. Each child
// gathers its failed checks as bits and hands them back as its exit status, which the parent
// expects to be 0.
std::string Target(int fd) {
    char link[256];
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
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // No gtest assertion is used in the child, whose results would be lost with it. The bits
        // add up instead: a status of 5 means that checks 1 and 4 failed.
        if (child == 0) {
            for (int fd : c.closed) ::close(fd);
            platform::linux_layer::PrepareProcess(platform::linux_layer::Startup());
            int failures = 0;
            bool stderrClosed = false;
            for (int fd : c.closed) {
                if (Target(fd) != "/dev/null") failures |= 1;
                stderrClosed = stderrClosed || fd == 2;
            }
            // A descriptor opened now must not take a standard number.
            const int next = ::dup(0);
            // Descriptors 0 to 2 must all be open by now, so the lowest number dup can give is 3.
            // A failed dup (-1) counts as a failure here too.
            if (next <= 2) failures |= 2;
            const platform::Handle handle = platform::GetStdHandle(platform::StdErrorHandle);
            // The handle must be null exactly where descriptor 2 was closed before PrepareProcess,
            // although /dev/null is open on it now.
            if ((handle == platform::NullHandle) != stderrClosed) failures |= 4;
            struct sigaction pipe {};
            if (::sigaction(SIGPIPE, nullptr, &pipe) != 0 || pipe.sa_handler != SIG_IGN) failures |= 8;
            ::_exit(failures);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (1: not /dev/null, 2: a standard number reused, "
                                          << "4: the standard-error handle, 8: SIGPIPE)";
    }
}

// Answers 0 when the limit cannot be read, which equals neither value the test expects (64 and a
// hard limit above it), so a failed read shows as a failed check.
rlim_t SoftLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

// What `ulimit -Sn` says in a shell that posix_spawn starts now: what a spawned program gets.
std::string SpawnedSoftLimit() {
    int out[2];
    if (::pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", "ulimit -Sn", nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. Unless it is 0, there is no
    // child to read from or to wait for.
    const int e = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[64];
    // The read ends only when no write end is left open, which is why this process closes its own
    // copy first; the shell's copies go when it exits.
    for (ssize_t n; e == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    if (e == 0) ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(LinuxStartup, TheSoftDescriptorLimitIsRaisedAndTheOriginalGoesToChildren) {
    rlimit hard{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
    // The soft limit is set to 64 below, so a hard limit of 64 would leave nothing to raise.
    ASSERT_GT(hard.rlim_max, 64u) << "the test needs a hard limit above 64";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit low{64, hard.rlim_max};
        // 100 lies outside the bit sums (at most 15), so a failed set-up is told apart from a
        // failed check.
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(100);
        platform::linux_layer::PrepareProcess(platform::linux_layer::Startup());
        int failures = 0;
        if (SoftLimit() != hard.rlim_max) failures |= 1;
        {
            // posix_spawn has no step before exec: the limit is lowered around it.
            const platform::linux_layer::OriginalDescriptorLimit original(platform::linux_layer::Startup());
            if (SpawnedSoftLimit() != "64\n") failures |= 2;
        }
        // The guard's scope has ended, so its destructor must have put the raised limit back.
        if (SoftLimit() != hard.rlim_max) failures |= 4;
        // A forked child gives a program it executes the original limit.
        const pid_t grandchild = ::fork();
        // The grandchild inherits the raised limit, so it sees 64 only if RestoreDescriptorLimit
        // has lowered it.
        if (grandchild == 0) {
            platform::linux_layer::RestoreDescriptorLimit(platform::linux_layer::Startup());
            ::_exit(SoftLimit() == 64 ? 0 : 1);
        }
        int status = 0;
        // The failed fork is tested first, since waitpid with -1 would wait for any child.
        if (grandchild < 0 || ::waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            failures |= 8;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not raised at start, 2: a spawned program got the raised limit, "
                                      << "4: not raised again after the spawn, 8: RestoreDescriptorLimit";
}

}  // namespace
