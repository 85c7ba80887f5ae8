// Linux: the bounded look-up's child process, and the path walk and descriptor names it uses.
#include "platform/linux/posix/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::linux_layer {
namespace {

// In a child that is about to run `work`: every descriptor but `keep` is closed, so that a
// child that the file system holds keeps no pipe of the control's host open.
void CloseAllBut(int keep) {
    for (int fd = 0; fd < 3; ++fd)
        if (fd != keep) ::close(fd);
    const unsigned k = static_cast<unsigned>(keep);
    const bool ranged = (k <= 3 || ::syscall(SYS_close_range, 3u, k - 1, 0u) == 0) &&
                        ::syscall(SYS_close_range, k + 1, ~0u, 0u) == 0;
    if (ranged) return;
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < top; ++fd)
        if (fd != keep) ::close(fd);
}

}  // namespace

int OpenPath(const char* path, int flags) {
    size_t left = std::strlen(path);
    if (left < PATH_MAX) return ::open(path, flags);
    char piece[PATH_MAX];
    int at = AT_FDCWD;
    while (left >= PATH_MAX) {
        size_t cut = PATH_MAX - 1;
        while (cut > 0 && path[cut] != '/') --cut;
        if (cut == 0) {  // one name longer than the kernel takes
            if (at != AT_FDCWD) ::close(at);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(piece, path, cut);
        piece[cut] = '\0';
        const int next = ::openat(at, piece, O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (at != AT_FDCWD) ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        while (path[cut] == '/') ++cut;
        path += cut;
        left -= cut;
    }
    const int fd = ::openat(at, *path != '\0' ? path : ".", flags);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    errno = error;
    return fd;
}

void NameDescriptor(int fd, char (&name)[DescriptorNameSize]) {
    std::memcpy(name, "/proc/self/fd/", 14);
    size_t at = 14;
    char digits[12];
    size_t count = 0;
    for (int v = fd; v > 0 || count == 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    while (count > 0) name[at++] = digits[--count];
    name[at] = '\0';
}

std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work) {
    EndingChildren none;  // stays empty: without `complete` the child is waited for to its end
    return RunBounded(limitMs, work, 0, none);
}

std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work,
                                      size_t complete, EndingChildren& ending) {
    const auto here = [&work] {
        std::string text;
        work(Answer(text));
        return text;
    };
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return here();
    UniqueFd reader(pipe[0]);
    UniqueFd writer(pipe[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        CloseAllBut(writer.get());
        work(Answer(writer.get()));
        ::_exit(0);
    }
    writer.reset();
    if (child < 0) {
        reader.reset();
        return here();
    }
    std::string out;
    bool finished = false;
    const int64_t deadline = NowMs() + limitMs;
    for (;;) {
        short revents = 0;
        if (!WaitUntil(reader.get(), POLLIN, deadline, revents)) break;
        char chunk[4096];
        const ssize_t got = RetryAfterSignal([&] { return ::read(reader.get(), chunk, sizeof chunk); });
        if (got <= 0) {
            finished = got == 0;
            break;
        }
        out.append(chunk, static_cast<size_t>(got));
        if (complete != 0 && out.size() >= complete) {
            reader.reset();
            if (::waitpid(child, nullptr, WNOHANG) == 0) {
                const std::lock_guard<std::mutex> lock(ending.mutex);
                ending.children.emplace_back(child, limitMs);
            }
            return out;
        }
    }
    reader.reset();
    if (!finished) {
        ::kill(child, SIGKILL);
        // Reaped if it has ended; one that the file system still holds becomes a zombie that
        // the system reaps once this process has ended.
        ::waitpid(child, nullptr, WNOHANG);
        return std::nullopt;
    }
    RetryAfterSignal([&] { return ::waitpid(child, nullptr, 0); });
    return out;
}

EndingChildren::~EndingChildren() { ReapEndingChildren(*this); }

void ReapEndingChildren(EndingChildren& list) {
    std::vector<std::pair<pid_t, int>> ending;
    {
        const std::lock_guard<std::mutex> lock(list.mutex);
        ending.swap(list.children);
    }
    int limitMs = 0;
    for (const auto& child : ending) limitMs = std::max(limitMs, child.second);
    const int64_t deadline = NowMs() + limitMs;
    for (const auto& [child, limit] : ending) {
        // Its pidfd turns readable once it has ended; without pidfds it is waited for in steps.
        const UniqueFd pidfd = OpenPidfd(static_cast<uint32_t>(child));
        for (;;) {
            const pid_t reaped = RetryAfterSignal([&] { return ::waitpid(child, nullptr, WNOHANG); });
            if (reaped == child || reaped < 0) break;
            if (NowMs() >= deadline) {
                ::kill(child, SIGKILL);  // held by its file system on the way out: left behind
                ::waitpid(child, nullptr, WNOHANG);
                break;
            }
            short revents = 0;
            if (pidfd.valid()) {
                WaitUntil(pidfd.get(), POLLIN, deadline, revents);
            } else {
                const timespec step{0, 100000};
                ::nanosleep(&step, nullptr);
            }
        }
    }
}

}  // namespace platform::linux_layer
