// Linux: the bounded look-up's child process, and the path walk and descriptor names it uses.
#include "platform/linux/posix/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::linux_layer {
namespace {

// In a child that is about to run `work`: every descriptor but `keep` and `also` (-1: none) is
// closed, so that a child that the file system holds keeps no pipe of the control's host open.
void CloseAllBut(int keep, int also = -1) {
    const int low = also < 0 ? keep : std::min(keep, also);
    const int high = std::max(keep, also);
    for (int fd = 0; fd < 3; ++fd)
        if (fd != low && fd != high) ::close(fd);
    // Closes first..last, as far as that lies above the standard streams.
    const auto closeRange = [](int first, unsigned last) {
        const unsigned from = static_cast<unsigned>(std::max(first, 3));
        return from > last || ::syscall(SYS_close_range, from, last, 0u) == 0;
    };
    const bool ranged = (low <= 3 || closeRange(3, static_cast<unsigned>(low - 1))) &&
                        (high - low < 2 || closeRange(low + 1, static_cast<unsigned>(high - 1))) &&
                        closeRange(high + 1, ~0u);
    if (ranged) return;
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < top; ++fd)
        if (fd != low && fd != high) ::close(fd);
}

// Leaves a child that gave its whole answer to end on its own, to be reaped later.
void LeaveToEnd(LookUpChildren& children, pid_t child, int limitMs) {
    const std::lock_guard<std::mutex> lock(children.mutex);
    children.ending.emplace_back(child, limitMs);
}

// The standing child for `key`, taken out; or none, after the one for another key is let go.
std::optional<StandingChild> TakeStanding(LookUpChildren& children, const std::string* key) {
    std::optional<StandingChild> taken;
    {
        const std::lock_guard<std::mutex> lock(children.mutex);
        taken.swap(children.standing);
    }
    if (!taken || (key != nullptr && taken->key == *key)) return taken;
    taken->request.reset();
    LeaveToEnd(children, taken->pid, taken->limitMs);
    return std::nullopt;
}

// What a child writes, read until `deadline`: up to `complete` bytes where that is not 0 (the
// next answer is left in the pipe), else until the child ends.
struct Reading {
    std::string out;
    bool whole = false;     // `complete` bytes came
    bool finished = false;  // the child closed its end
};
Reading ReadAnswer(int reader, int64_t deadline, size_t complete) {
    Reading r;
    for (;;) {
        short revents = 0;
        if (!WaitUntil(reader, POLLIN, deadline, revents)) return r;
        char chunk[4096];
        const size_t want = complete != 0 ? std::min(sizeof chunk, complete - r.out.size()) : sizeof chunk;
        const ssize_t got = RetryAfterSignal([&] { return ::read(reader, chunk, want); });
        if (got <= 0) {
            r.finished = got == 0;
            return r;
        }
        r.out.append(chunk, static_cast<size_t>(got));
        if (complete != 0 && r.out.size() >= complete) {
            r.whole = true;
            return r;
        }
    }
}

// The end of a child whose answer is not whole: one that ended is reaped and its answer taken;
// one still at work after the limit is killed and nothing is answered.
std::optional<std::string> Unfinished(pid_t child, Reading& r) {
    if (!r.finished) {
        ::kill(child, SIGKILL);
        // Reaped if it has ended; one that the file system still holds becomes a zombie that
        // the system reaps once this process has ended.
        ::waitpid(child, nullptr, WNOHANG);
        return std::nullopt;
    }
    RetryAfterSignal([&] { return ::waitpid(child, nullptr, 0); });
    return std::move(r.out);
}

// The standing child asked to run its work again; `asked` false where it had gone already.
std::optional<std::string> AskAgain(LookUpChildren& children, StandingChild& again, size_t complete,
                                    bool& asked) {
    const char byte = 1;
    asked = RetryAfterSignal([&] { return ::send(again.request.get(), &byte, 1, MSG_NOSIGNAL); }) == 1;
    if (!asked) {
        again.request.reset();
        LeaveToEnd(children, again.pid, again.limitMs);
        return std::nullopt;
    }
    Reading r = ReadAnswer(again.answers.get(), NowMs() + again.limitMs, complete);
    again.request.reset();
    again.answers.reset();
    if (r.whole) {
        LeaveToEnd(children, again.pid, again.limitMs);
        return std::move(r.out);
    }
    return Unfinished(again.pid, r);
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

namespace {

// RunBounded, and with `key` RunBoundedTwice's new child, which then stands for `key`.
// `children` is where a child that answered whole is left; none only where `complete` is 0.
std::optional<std::string> Run(int limitMs, const std::function<void(const Answer&)>& work, size_t complete,
                               LookUpChildren* children, const std::string* key) {
    const auto here = [&work] {
        std::string text;
        work(Answer(text));
        return text;
    };
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return here();
    UniqueFd reader(pipe[0]);
    UniqueFd writer(pipe[1]);
    // A socket, not a pipe: a request sent after the child has gone fails rather than raising SIGPIPE.
    UniqueFd request, requested;
    int pair[2];
    if (key != nullptr && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        request.reset(pair[0]);
        requested.reset(pair[1]);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        CloseAllBut(writer.get(), requested.get());
        work(Answer(writer.get()));
        char byte = 0;
        if (requested.valid() && RetryAfterSignal([&] { return ::read(requested.get(), &byte, 1); }) == 1)
            work(Answer(writer.get()));
        ::_exit(0);
    }
    writer.reset();
    requested.reset();
    if (child < 0) {
        reader.reset();
        return here();
    }
    Reading r = ReadAnswer(reader.get(), NowMs() + limitMs, complete);
    if (!r.whole) {
        reader.reset();
        return Unfinished(child, r);
    }
    if (request.valid()) {
        StandingChild standing{child, limitMs, *key, std::move(request), std::move(reader)};
        std::optional<StandingChild> other;
        {
            const std::lock_guard<std::mutex> lock(children->mutex);
            other.swap(children->standing);
            children->standing = std::move(standing);
        }
        if (other) {
            other->request.reset();
            LeaveToEnd(*children, other->pid, other->limitMs);
        }
        return std::move(r.out);
    }
    // Taken without waiting for the child's end; the caller goes on and the kernel tears it down.
    reader.reset();
    if (::waitpid(child, nullptr, WNOHANG) == 0) LeaveToEnd(*children, child, limitMs);
    return std::move(r.out);
}

}  // namespace

std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work) {
    return Run(limitMs, work, 0, nullptr, nullptr);
}

std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work,
                                      size_t complete, LookUpChildren& children) {
    return Run(limitMs, work, complete, &children, nullptr);
}

std::optional<std::string> RunBoundedTwice(const std::string& key, int limitMs,
                                           const std::function<void(const Answer&)>& work, size_t complete,
                                           LookUpChildren& children) {
    if (std::optional<StandingChild> again = TakeStanding(children, &key)) {
        bool asked = false;
        std::optional<std::string> answer = AskAgain(children, *again, complete, asked);
        if (asked) return answer;
    }
    return Run(limitMs, work, complete, &children, &key);
}

LookUpChildren::~LookUpChildren() { ReapEndingChildren(*this); }

void ReapEndingChildren(LookUpChildren& children) {
    TakeStanding(children, nullptr);  // let go: it ends once its request is closed
    std::vector<std::pair<pid_t, int>> ending;
    {
        const std::lock_guard<std::mutex> lock(children.mutex);
        ending.swap(children.ending);
    }
    int limitMs = 0;
    for (const auto& child : ending) limitMs = std::max(limitMs, child.second);
    const int64_t deadline = NowMs() + limitMs;
    for (const auto& entry : ending) {
        const pid_t child = entry.first;  // a plain name: a lambda cannot capture a structured binding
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

std::vector<uint32_t> ChildrenStillEnding(LookUpChildren& children) {
    TakeStanding(children, nullptr);
    std::vector<uint32_t> ending;
    const std::lock_guard<std::mutex> lock(children.mutex);
    for (auto it = children.ending.begin(); it != children.ending.end();) {
        const pid_t reaped = RetryAfterSignal([&] { return ::waitpid(it->first, nullptr, WNOHANG); });
        if (reaped == it->first || reaped < 0) {
            it = children.ending.erase(it);
        } else {
            ending.push_back(static_cast<uint32_t>(it->first));
            ++it;
        }
    }
    return ending;
}

}  // namespace platform::linux_layer
