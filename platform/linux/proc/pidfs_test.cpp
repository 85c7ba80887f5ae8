// The reaped check of a pidfd, through a process's life: running, ended but not reaped, reaped.
#include "platform/linux/proc/pidfs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/posix/support.h"

namespace {

// Takes one child through running, ended and reaped, and checks PidfdNotReaped at each stage. The
// order matters: the pidfd is opened while the child is still unreaped, and the child pauses until
// it is killed, so it cannot end early by itself.
TEST(Pidfs, APidfdIsNotReapedUntilItsProcessIsWaitedFor) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const platform::linux_layer::UniqueFd pidfd = platform::linux_layer::OpenPidfd(static_cast<uint32_t>(child));
    if (!pidfd.valid()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "no pidfds here";
    }
    EXPECT_TRUE(platform::linux_layer::PidfdNotReaped(pidfd.get())) << "running";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the zombie in place, so the waitpid below is what reaps
    // it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(platform::linux_layer::PidfdNotReaped(pidfd.get())) << "a zombie: its pid is still its own";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(platform::linux_layer::PidfdNotReaped(pidfd.get())) << "reaped: its pid may name another";
}

}  // namespace
