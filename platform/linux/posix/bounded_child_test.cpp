// The bounded look-up asked twice: one child answers both, each answer of the file system as it
// is when asked, and a second question the file system never answers still ends at its limit.
#include "platform/linux/posix/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// The descriptors that the look-up's child finds open, 0 to 63, as one byte each and the rest of
// OpenListSize bytes 0xFF: what it keeps.
constexpr size_t OpenListSize = 64;
void PutOpenDescriptors(const Answer& answer) {
    unsigned char open[OpenListSize];
    std::memset(open, 0xFF, sizeof open);
    size_t count = 0;
    for (int fd = 0; fd < 64; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) open[count++] = static_cast<unsigned char>(fd);
    answer.Put(open, sizeof open);
}

std::string Numbers(const std::string& bytes) {
    std::string text;
    for (const unsigned char fd : bytes)
        if (fd != 0xFF) text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

// The look-up's child keeps only its answer's pipe (and, when it is asked twice, its request's
// socket), whatever lies next to them: descriptors of the control's just below, between and just
// above them are all closed, and so are the standard ones, so that a child that a file system
// holds keeps nothing of the control's host open.
TEST(BoundedChild, TheChildKeepsOnlyItsOwnDescriptors) {
    const platform::linux_layer::ChildRun run = platform::linux_layer::RunInChild([](int out) {
        // Every descriptor up to a dozen above `out` open, with gaps where the child's pipe (and
        // then its socket pair) will be made.
        const int null = ::open("/dev/null", O_RDONLY);
        const int first = std::max(out, null) + 1;
        if (null < 0 || first + 12 > 64) return 90;
        for (int fd = 3; fd < first + 12; ++fd)
            if (fd != out && fd != null && ::dup2(null, fd) != fd) return 91;
        ::close(first + 2);
        ::close(first + 3);
        ::close(first + 6);
        ::close(first + 7);
        // What each child found open, then (after a bar) what it should have kept.
        std::string said;
        const std::optional<std::string> once = platform::linux_layer::RunBounded(5000, PutOpenDescriptors);
        said += "once: " + (once ? Numbers(*once) : "none");
        LookUpChildren children;
        const auto twice = RunBoundedTwice("key", 5000, PutOpenDescriptors, OpenListSize, children);
        said += ", twice: " + (twice ? Numbers(*twice) : "none");
        platform::linux_layer::ReapEndingChildren(children);
        said += "|once: " + std::to_string(first + 3) + ", twice: " + std::to_string(first + 3) + " " +
                std::to_string(first + 7);
        return ::write(out, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 92;
    });
    ASSERT_EQ(run.status, 0) << run.said;
    const size_t bar = run.said.find('|');
    ASSERT_NE(bar, std::string::npos) << run.said;
    EXPECT_EQ(run.said.substr(0, bar), run.said.substr(bar + 1));
}

}  // namespace
