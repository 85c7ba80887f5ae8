// The Linux plumbing against the real system: descriptors, whole reads and writes, pidfds.
#include "platform/linux/posix/support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/testing/test_support.h"

namespace {

using platform::linux_layer::UniqueFd;

// Exercises the descriptor owner, the read and write loops and the pidfd checks on real files,
// pipes and a forked child. Files are made through the fixture's Write, which itself uses
// WriteAll, and are read back with ReadWholeFile. The pipe test needs a second thread to drain
// what WriteAll sends, and the pidfd test takes its child through running, zombie and reaped in
// that order.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhereverItIsMovedTo) {
    int raw = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // The number is kept apart from its owners, so that the kernel can still be asked about it
        // once they are gone.
        raw = first.get();
        ASSERT_TRUE(first.valid());
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    // After release the owner holds nothing, so this reset has nothing to close.
    kept.reset();
    EXPECT_TRUE(IsOpen(released));  // released: no longer the owner's to close
    ::close(released);
}

class WholeFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.path() + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(platform::linux_layer::WriteAll(fd, bytes), bytes.size());
        ::close(fd);
        return path;
    }
    const platform::linux_layer::TempDir dir_{"posix-support"};
};

TEST_F(WholeFile, ReadsEveryByteUpToTheLimit) {
    // Larger than the first buffer and not a multiple of it, with a NUL inside.
    std::string large(3 * 4096 + 17, 'x');
    // Offset 5000 lies in the second block of 4096, so content handled as a C string would end
    // there. The 12305 bytes make ReadAll grow its buffer from 4096 to 8192 and then 16384.
    large[5000] = '\0';
    const std::string path = Write("large", large);
    std::string out = "stale";
    ASSERT_TRUE(platform::linux_layer::ReadWholeFile(AT_FDCWD, path.c_str(), out));
    EXPECT_EQ(out, large);
    // out still holds the 12305 bytes of the read before, so this also shows that a shorter result
    // cuts it down.
    ASSERT_TRUE(platform::linux_layer::ReadWholeFile(AT_FDCWD, path.c_str(), out, 10));
    EXPECT_EQ(out, large.substr(0, 10));
    ASSERT_TRUE(platform::linux_layer::ReadWholeFile(AT_FDCWD, Write("empty", "").c_str(), out));
    // An empty file is a success with no bytes, unlike the missing file below, which also leaves
    // out empty but answers false.
    EXPECT_EQ(out, "");

    // Relative to a directory, and a file that is not there leaves nothing behind.
    const UniqueFd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Write("small", "abc\n");
    ASSERT_TRUE(platform::linux_layer::ReadWholeFile(dir.get(), "small", out));
    EXPECT_EQ(out, "abc\n");
    EXPECT_FALSE(platform::linux_layer::ReadWholeFile(dir.get(), "missing", out));
    EXPECT_EQ(out, "");
}

TEST(WriteAll, GoesOnUntilTheReaderHasAllAndCountsWhatWentOut) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const std::string bytes(1 << 20, 'y');  // far more than a pipe holds at once
    std::string read;
    // Started before the write: WriteAll blocks once the pipe is full, and without a reader at
    // work it would never return.
    std::thread reader([&] {
        UniqueFd in(pipe[0]);
        size_t used = 0;
        ASSERT_TRUE(platform::linux_layer::ReadAll(in.get(), read, used));
        read.resize(used);
    });
    {
        // The scope closes the write end before the join. ReadAll returns only at the end of the
        // stream, so with this end open the join would wait for ever.
        const UniqueFd out(pipe[1]);
        EXPECT_EQ(platform::linux_layer::WriteAll(out.get(), bytes), bytes.size());
    }
    reader.join();
    EXPECT_EQ(read, bytes);

    // A reader that has gone takes nothing: none is counted.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    const UniqueFd out(pipe[1]);
    struct sigaction ignore {}, previous {};
    // By default SIGPIPE would end the test process at the write below; ignored, it lets write
    // fail with EPIPE. The previous action is put back afterwards.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    EXPECT_EQ(platform::linux_layer::WriteAll(out.get(), bytes), 0u);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Pidfd, AliveUntilReaped) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const std::string path = "/proc/" + std::to_string(child);
    const UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    // The child is unreaped until this test waits for it, so its pid cannot pass to another
    // process in between.
    const UniqueFd pidfd = platform::linux_layer::PidfdOfDirectory(directory.get(), static_cast<uint32_t>(child));
    if (!pidfd.valid()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "no pidfds here";
    }
    EXPECT_TRUE(platform::linux_layer::PidfdAlive(pidfd.get()));
    EXPECT_TRUE(platform::linux_layer::ProcessDirectoryAlive(directory.get()));

    ASSERT_TRUE(platform::linux_layer::SendSignal(pidfd.get(), SIGKILL));
    siginfo_t info{};
    // WNOWAIT waits for the child's end but leaves it unreaped, which holds it as a zombie for the
    // next check. A plain waitpid here would skip that state.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(platform::linux_layer::PidfdAlive(pidfd.get()));  // a zombie has not been reaped
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // With the child reaped, signal 0 fails with an errno other than EPERM, so it no longer counts
    // as alive.
    EXPECT_FALSE(platform::linux_layer::PidfdAlive(pidfd.get()));
    EXPECT_FALSE(platform::linux_layer::ProcessDirectoryAlive(directory.get()));
}

}  // namespace
