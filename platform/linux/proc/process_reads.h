// The reads of one process's /proc entries that the scan and the calls after it share: where the
// entries are, the directory listing, the read buffer, the cached identity of an entry, the exe
// link and the details that a report shows.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/parse.h"
#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// Where the entries of one process (or of one of its threads) are: under a /proc root by the
// process's name ("PID/", "PID/task/TID/"), which costs no descriptor and no call of its own; or
// under a directory opened for it, through which reads fail once its process is gone rather than
// read a later process of the same pid.
class Place {
public:
    Place(int root, uint32_t pid);
    explicit Place(int directory) : at_(directory) { path_[0] = '\0'; }
    // The thread `tid` (a name under the process's task directory) of the process at `process`.
    Place(const Place& process, const char* tid);
    int at() const { return at_; }
    // The name of `entry` relative to at(); valid until the next call.
    const char* operator()(std::string_view entry);

private:
    void Append(std::string_view text);
    int at_;
    size_t base_ = 0;
    size_t size_ = 0;
    char path_[96];
};

// A directory, read by getdents64 into a buffer of its own: listing one allocates nothing.
// Owns the descriptor.
class Dir {

public:
    explicit Dir(int fd) : fd_(fd) {}
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    int error() const { return error_; }
    // The next entry's name other than "." and ".."; null at the end (or when a read fails,
    // as for a process that has gone: error() then says why).
    const char* Next() {
        for (;;) {
            if (offset_ >= size_) {
                const ssize_t n = fd_.valid() ? ::getdents64(fd_.get(), buffer_, sizeof buffer_) : -1;
                if (n < 0) error_ = errno;
                if (n <= 0) return nullptr;
                size_ = static_cast<size_t>(n);
                offset_ = 0;
            }
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer_ + offset_);
            offset_ += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            return name;
        }
    }

private:
    UniqueFd fd_;
    int error_ = 0;
    size_t size_ = 0;
    size_t offset_ = 0;
    alignas(struct dirent64) char buffer_[8192];
};

// A /proc entry's name as a pid: digits only, 1 to UINT32_MAX.
bool ParsePid(const char* name, uint32_t& pid);

// The device and inode of what `name` under `at` leads to, from the kernel's cache: a file system
// that does not answer (a stopped FUSE daemon, a dead network share) is never asked. 0, or the
// errno where the entry cannot be read. `links` gets the link count where asked for.
int CachedIdOf(int at, const char* name, FileId& out, unsigned* links = nullptr);

// The device of what `name` under `at` leads to, asked for with nothing else: a file system that
// refuses us the file's attributes may still name its device so (FUSE answers a caller that it
// does not allow, and that device is the one its files show). 0, or the errno; `out`'s inode is
// left as it is.
int DeviceOf(int at, const char* name, FileId& out);

// A call failed for want of resources: what it would have read is unknown.
inline bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// A worker's reusable read buffer: one allocation for the whole scan, never cleared.
class Buffer {

public:
    // The whole content of `fd` from its start; 0, or the errno of a read that failed.
    int ReadAll(int fd, std::string_view& out) {
        size_t used = 0;
        if (!linux_layer::ReadAll(fd, data_, used)) return errno;
        out = std::string_view(data_.data(), used);
        return 0;
    }
    // A file that the kernel makes in one piece when it is read, as each of a process's stat,
    // cgroup and command line: a read that gives less than it was asked for has given all of it,
    // so one read does where it fits. With `firstEntry`, reading ends once a NUL has been read
    // (the program of a command line). 0, or the errno of the open or a read.
    int ReadRecord(int directory, const char* name, std::string_view& out, bool firstEntry = false);

private:
    std::string data_;
};

// The image path from the exe link at `place` (the text names no file system call), or, where
// the main thread has ended, from a live thread's. 0, or the errno of why it cannot be read.
int ReadExeLink(Place& place, std::string& out);

// The error of a /proc look-up that says the process, its descriptor or its mapping is gone.
inline bool IsGone(int error) { return error == ENOENT || error == ESRCH; }

// What a report shows of a holder besides its stat: its name from the command line (empty where
// that has none: DescribeHolder then gives the command name), its service and its image; marks
// it `detailed`. Answers 0, or the errno of a call that failed for want of resources (what it
// would have read is unknown).
int ReadDetails(Place& place, Holder& holder, Buffer& buffer);

// The Restart Manager's application type of a process with `stat` and the service unit `service`.
uint32_t ApplicationTypeOf(uint32_t pid, const std::string& service, const ProcStat& stat);

// What the holder's stat under `root` tells: its start, session and CPU times, its type, and its
// command name where nothing else names it.
void DescribeHolder(const ProcRoot& root, const ProcStat& stat, Holder& holder);

// The stat of the process of a /proc/PID directory; 0, or the errno of the read (EINVAL: a text
// that does not parse).
int ReadStatAt(int directory, ProcStat& stat);

// The start time and the CPU times (FILETIME units) of one process, from its stat file.
struct ProcessTimes {
    uint64_t start = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};
// 0, or the errno of why they cannot be read (EINVAL: a stat that does not parse).
int ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out);

// The image path of one process from its exe link, without the kernel's " (deleted)"; 0, or the
// errno of why it cannot be read.
int ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out);

}  // namespace platform::linux_layer
