// A look-up that a file system may never answer (a stopped FUSE daemon, a dead network share),
// run in a child process that is given up after a time limit, and the allocation-free pieces
// such a child uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/posix/look_up_children.h"
#include "platform/linux/posix/support.h"

namespace platform::linux_layer {

// open(2) of `path` with `flags` for a path of any length: one longer than the kernel takes at
// once (PATH_MAX) is walked a piece at a time, each piece opened under the directory that the
// one before it led to, which is where the kernel's walk of the whole path would have been
// (symlinks and ".." included). Allocates nothing, for a forked child.
int OpenPath(const char* path, int flags);

// "/proc/self/fd/" and the number of `fd`, into `name`; allocates nothing.
constexpr size_t DescriptorNameSize = 32;
void NameDescriptor(int fd, char (&name)[DescriptorNameSize]);

// Where the answer of a bounded look-up goes: the pipe of the child that runs it, or a string
// where it runs in this process.
class Answer {
public:
    explicit Answer(int fd) : fd_(fd) {}
    explicit Answer(std::string& text) : text_(&text) {}
    void Put(const void* data, size_t size) const {
        if (text_ != nullptr)
            text_->append(static_cast<const char*>(data), size);
        else
            WriteAll(fd_, data, size);
    }

private:
    int fd_ = -1;
    std::string* text_ = nullptr;
};

// Runs `work` in a child process and answers what it put in its Answer, or nothing when it has
// not finished within `limitMs`.
// With `complete`, an answer of that many bytes is whole: it is taken without waiting for the
// child's end, and the child is left in `children` to be reaped later (ReapEndingChildren),
// while the caller goes on and the kernel tears it down. A process, not a thread: a call that the file system
// never answers may hold its caller beyond even SIGKILL, and a thread so held would keep the
// whole control from ending; a child is killed and left behind. `work` runs after fork() in a
// process that may have other threads, so it allocates nothing and makes only
// async-signal-safe calls. Where no child can be started (no process or descriptor left to
// this user), `work` runs here, without the time limit: a file that is there is not reported
// missing for want of a child.
std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work);
std::optional<std::string> RunBounded(int limitMs, const std::function<void(const Answer&)>& work,
                                      size_t complete, LookUpChildren& children);

// RunBounded with `complete`, for a look-up that is asked again: the child, once it has answered,
// stays to run `work` once more when asked under the same `key` (the second answer is the file
// system's as it is then, without a second process). A call with another key, or
// ReapEndingChildren, lets it end. `work` must put exactly `complete` bytes.
std::optional<std::string> RunBoundedTwice(const std::string& key, int limitMs,
                                           const std::function<void(const Answer&)>& work, size_t complete,
                                           LookUpChildren& children);

// Reaps the children that RunBounded left to end on their own, waiting for each at most the
// limit it was run with and killing one that is still held then; a child that stands for
// another request is let go first. Also run when `children` is destroyed (at exit), so that none
// is left to the control's parent.
void ReapEndingChildren(LookUpChildren& children);

// Reaps, without waiting, the children of ReapEndingChildren's list that have ended (a standing
// one is let go first), and answers the pids of those still ending: until they are reaped, each
// pid names that child of ours.
std::vector<uint32_t> ChildrenStillEnding(LookUpChildren& children);

}  // namespace platform::linux_layer
