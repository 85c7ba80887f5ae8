// The bounded look-up asked twice: one child answers both, each answer of the file system as it
// is when asked, and a second question the file system never answers still ends at its limit.
#include "platform/linux/posix/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/testing/test_support.h"

namespace {

using platform::linux_layer::Answer;
using platform::linux_layer::LookUpChildren;
using platform::linux_layer::RunBoundedTwice;
using platform::linux_layer::TempDir;

// What the child puts: its pid and the first byte of `flag` ('h' makes it wait for ever, as a
// call into a stopped file system does).
struct Seen {
    pid_t pid;
    char flag;
};

std::optional<Seen> LookAt(LookUpChildren& children, const std::string& key, const std::string& flag,
                           int limitMs = 5000) {
    const auto work = [&flag](const Answer& answer) {
        Seen seen{::getpid(), '-'};
        const int fd = ::open(flag.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::read(fd, &seen.flag, 1) != 1) seen.flag = '-';
        if (fd >= 0) ::close(fd);
        while (seen.flag == 'h') ::pause();
        answer.Put(&seen, sizeof seen);
    };
    const std::optional<std::string> got = RunBoundedTwice(key, limitMs, work, sizeof(Seen), children);
    if (!got || got->size() != sizeof(Seen)) return std::nullopt;
    Seen seen{};
    std::memcpy(&seen, got->data(), sizeof seen);
    return seen;
}

// The child has ended (within a few seconds: it was told to, or killed); reaped if it is ours.
bool Ends(pid_t pid) {
    const platform::linux_layer::UniqueFd pidfd = platform::linux_layer::OpenPidfd(static_cast<uint32_t>(pid));
    if (!pidfd.valid()) return true;
    pollfd ended{pidfd.get(), POLLIN, 0};
    const bool done = ::poll(&ended, 1, 5000) == 1;
    ::waitpid(pid, nullptr, WNOHANG);
    return done;
}

void Write(const std::string& path, const char* text) { std::ofstream(path, std::ios::trunc) << text; }

TEST(BoundedChild, ALookUpAskedAgainIsAnsweredAfreshByTheSameChild) {
    const TempDir temp("bounded");
    const std::string flag = temp.path() + "/flag";
    LookUpChildren children;
    platform::linux_layer::ReapEndingChildren(children);
    Write(flag, "a");
    const std::optional<Seen> first = LookAt(children, "one", flag);
    Write(flag, "b");
    const std::optional<Seen> second = LookAt(children, "one", flag);
    const std::optional<Seen> third = LookAt(children, "one", flag);  // a child answers twice at most
    const std::optional<Seen> other = LookAt(children, "two", flag);
    const std::optional<Seen> back = LookAt(children, "one", flag);  // "two" let the last one go
    ASSERT_TRUE(first && second && third && other && back);
    EXPECT_EQ(first->flag, 'a');
    EXPECT_EQ(second->flag, 'b') << "the second answer is of the file as it is then";
    EXPECT_EQ(second->pid, first->pid);
    EXPECT_NE(third->pid, first->pid);
    EXPECT_NE(other->pid, third->pid);
    EXPECT_NE(back->pid, third->pid);
    EXPECT_NE(first->pid, ::getpid());
    platform::linux_layer::ReapEndingChildren(children);
    for (const pid_t pid : {first->pid, third->pid, other->pid, back->pid}) EXPECT_TRUE(Ends(pid)) << pid;
}

TEST(BoundedChild, ASecondQuestionThatIsNeverAnsweredEndsAtItsLimit) {
    const TempDir temp("bounded");
    const std::string flag = temp.path() + "/flag";
    LookUpChildren children;
    platform::linux_layer::ReapEndingChildren(children);
    Write(flag, "a");
    const std::optional<Seen> first = LookAt(children, "hung", flag, 300);
    ASSERT_TRUE(first);
    Write(flag, "h");
    EXPECT_FALSE(LookAt(children, "hung", flag, 300)) << "no answer within the limit";
    platform::linux_layer::ReapEndingChildren(children);
    EXPECT_TRUE(Ends(first->pid)) << "the held child was killed";
    Write(flag, "c");
    const std::optional<Seen> after = LookAt(children, "hung", flag, 300);
    ASSERT_TRUE(after) << "a new child answers once more";
    EXPECT_EQ(after->flag, 'c');
    platform::linux_layer::ReapEndingChildren(children);
}

}  // namespace
