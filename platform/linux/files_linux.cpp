// Linux: full paths as the kernel resolves them, attributes from the file that the path opens.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/posix_support.h"
#include "platform/linux/proc_scan.h"

namespace platform::linux_files {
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

// open(2) of `path` with `flags` for a path of any length: one longer than the kernel takes at
// once (PATH_MAX) is walked a piece at a time, each piece opened under the directory that the
// one before it led to, which is where the kernel's walk of the whole path would have been
// (symlinks and ".." included). Allocates nothing, for a forked child.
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
            linux_posix::WriteAll(fd_, data, size);
    }

private:
    int fd_ = -1;
    std::string* text_ = nullptr;
};

// Children that gave their whole answer and were left to end on their own, reaped by
// ReapLookUps: the caller goes on while the kernel tears them down.
std::mutex g_endingMutex;
std::vector<pid_t> g_ending;

// Runs `work` in a child process and answers what it put in its Answer, or nothing when it has
// not finished within FileQueryLimitMs. With `complete`, an answer of that many bytes is whole:
// it is taken without waiting for the child's end, and the child is reaped later (ReapLookUps).
// A process, not a thread: a call that the file system never answers may hold its caller beyond
// even SIGKILL, and a thread so held would keep the whole control from ending; a child is killed
// and left behind. `work` runs after fork() in a
// process that may have other threads, so it allocates nothing and makes only
// async-signal-safe calls. Where no child can be started (no process or descriptor left to
// this user), `work` runs here, without the time limit: a file that is there is not reported
// missing for want of a child.
std::optional<std::string> RunBounded(const std::function<void(const Answer&)>& work, size_t complete = 0) {
    const auto here = [&work] {
        std::string text;
        work(Answer(text));
        return text;
    };
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return here();
    linux_posix::UniqueFd reader(pipe[0]);
    linux_posix::UniqueFd writer(pipe[1]);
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
    const int64_t deadline = linux_posix::NowMs() + FileQueryLimitMs;
    for (;;) {
        short revents = 0;
        if (!linux_posix::WaitUntil(reader.get(), POLLIN, deadline, revents)) break;
        char chunk[4096];
        const ssize_t got = ::read(reader.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = got == 0;
            break;
        }
        out.append(chunk, static_cast<size_t>(got));
        if (complete != 0 && out.size() >= complete) {
            reader.reset();
            if (::waitpid(child, nullptr, WNOHANG) == 0) {
                // Reaped at the latest when the control ends, so that none is left to its parent.
                static const bool atEnd = std::atexit(ReapLookUps) == 0;
                (void)atEnd;
                const std::lock_guard<std::mutex> lock(g_endingMutex);
                g_ending.push_back(child);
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
    linux_posix::RetryAfterSignal([&] { return ::waitpid(child, nullptr, 0); });
    return out;
}

// File systems whose files the kernel makes up on reading: nothing holds them the way a
// program holds a document, and a scan for them would list most of the system.
bool IsPseudoFileSystem(long type) {
    switch (static_cast<unsigned long>(type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
            return true;
        default:
            return false;
    }
}

// "/proc/self/fd/" and the number of `fd`, into `name`; allocates nothing.
constexpr size_t DescriptorNameSize = 32;
void NameDescriptor(int fd, char (&name)[DescriptorNameSize]) {
    std::memcpy(name, "/proc/self/fd/", 14);
    size_t at = 14;
    char digits[12];
    size_t count = 0;
    for (int v = fd; v > 0 || count == 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    while (count > 0) name[at++] = digits[--count];
    name[at] = '\0';
}

// The version of the regular file open as `fd` (O_PATH): its birth time from statx, else the
// inode generation, for which the file is opened for reading through its descriptor (an
// ioctl needs more than an O_PATH descriptor), and not at all where it cannot be read.
FileVersion VersionOf(int fd) {
    FileVersion version;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        version.kind = FileVersion::Kind::BirthTime;
        version.value = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
        return version;
    }
    char name[DescriptorNameSize];
    NameDescriptor(fd, name);
    const linux_posix::UniqueFd readable(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    long generation = 0;  // the kernel writes an int
    if (readable.valid() && ::ioctl(readable.get(), FS_IOC_GETVERSION, &generation) == 0) {
        version.kind = FileVersion::Kind::Generation;
        version.value = static_cast<uint32_t>(generation);
    }
    return version;
}

// One open of the path, then its mode and file system from that one descriptor, so that both
// describe the same file even if the path is changed meanwhile. O_PATH opens no device and
// waits for no FIFO writer.
TargetLookup Examine(const std::string& path) {
    TargetLookup out;
    const linux_posix::UniqueFd fd(OpenPath(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.valid()) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = TargetLookup::Kind::Directory;
    } else if (!S_ISREG(st.st_mode)) {
        out.error = 0;
    } else if (::fstatfs(fd.get(), &fs) != 0) {
        out.error = errno;
    } else if (!IsPseudoFileSystem(fs.f_type)) {
        out.kind = TargetLookup::Kind::Regular;
        out.id = linux_proc::IdOf(st.st_dev, st.st_ino);
        out.version = VersionOf(fd.get());
        out.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    return out;
}

struct Pin {
    linux_proc::FileId id;
    FileVersion version;
};
std::mutex g_pinMutex;
std::map<std::string, Pin> g_pins;

uint32_t LastErrorOf(int error) {
    switch (error) {
        case 0:
        case ENOENT: return ErrorFileNotFound;
        case ENOTDIR: return ErrorPathNotFound;
        case EACCES:
        case EPERM: return ErrorAccessDenied;
        case ENAMETOOLONG: return ErrorFilenameExcedRange;
        default: return ErrorGenFailure;
    }
}

}  // namespace

TargetLookup LookUpTarget(const std::string& path) {
    const std::optional<std::string> answer = RunBounded(
        [&path](const Answer& answer) {
            const TargetLookup found = Examine(path);
            answer.Put(&found, sizeof found);
        },
        sizeof(TargetLookup));
    TargetLookup out;
    if (!answer || answer->size() != sizeof out) {
        out.kind = TargetLookup::Kind::TimedOut;
        return out;
    }
    std::memcpy(&out, answer->data(), sizeof out);
    if (out.kind != TargetLookup::Kind::Regular) return out;
    std::lock_guard<std::mutex> lock(g_pinMutex);
    const auto pinned = g_pins.emplace(path, Pin{out.id, out.version});
    if (!(pinned.first->second.id == out.id) || !(pinned.first->second.version == out.version))
        out.kind = TargetLookup::Kind::Changed;
    return out;
}

void ReapLookUps() {
    std::vector<pid_t> ending;
    {
        const std::lock_guard<std::mutex> lock(g_endingMutex);
        ending.swap(g_ending);
    }
    const int64_t deadline = linux_posix::NowMs() + FileQueryLimitMs;
    for (const pid_t child : ending) {
        // Its pidfd turns readable once it has ended; without pidfds it is waited for in steps.
        const linux_posix::UniqueFd pidfd = linux_posix::OpenPidfd(static_cast<uint32_t>(child));
        for (;;) {
            const pid_t reaped = ::waitpid(child, nullptr, WNOHANG);
            if (reaped == child || (reaped < 0 && errno != EINTR)) break;
            if (linux_posix::NowMs() >= deadline) {
                ::kill(child, SIGKILL);  // held by its file system on the way out: left behind
                ::waitpid(child, nullptr, WNOHANG);
                break;
            }
            short revents = 0;
            if (pidfd.valid()) {
                linux_posix::WaitUntil(pidfd.get(), POLLIN, deadline, revents);
            } else {
                const timespec step{0, 100000};
                ::nanosleep(&step, nullptr);
            }
        }
    }
}

bool TargetIdentity(const std::string& path, linux_proc::FileId& out) {
    {
        std::lock_guard<std::mutex> lock(g_pinMutex);
        const auto it = g_pins.find(path);
        if (it != g_pins.end()) {
            out = it->second.id;
            return true;
        }
    }
    const TargetLookup found = LookUpTarget(path);
    if (found.kind != TargetLookup::Kind::Regular) return false;
    out = found.id;
    return true;
}

}  // namespace platform::linux_files

namespace platform {
namespace {

// Where the path has a ".." component, the directory before it is the one the kernel reaches
// by following every symlink on the way, not the one its text names: that part is resolved
// physically (by the kernel, within the time limit) and the rest is folded by text, so that a final
// symlink keeps the name the user typed. When the part cannot be resolved, the path is given
// unfolded, and the kernel then answers for it exactly as it would for the input.
std::u16string PhysicalFullPath(const std::string& joined, const std::string& cwd) {
    size_t dots = std::string::npos;  // the end of the last ".." component
    for (size_t i = 0; i < joined.size();) {
        const size_t j = std::min(joined.find('/', i), joined.size());
        if (joined.compare(i, j - i, "..") == 0) dots = j;
        i = j + 1;
    }
    if (dots == std::string::npos) return LexicalFullPath(BytesToUtf16(joined), BytesToUtf16(cwd), false);

    // The kernel's own name for the directory it reaches; read from the child's descriptor,
    // into a buffer made before the fork.
    const std::string prefix = joined.substr(0, dots);
    std::string link(PATH_MAX + 1, '\0');
    const std::optional<std::string> physical = linux_files::RunBounded([&](const linux_files::Answer& out) {
        const linux_posix::UniqueFd dir(
            linux_files::OpenPath(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return;
        char name[linux_files::DescriptorNameSize];
        linux_files::NameDescriptor(dir.get(), name);
        const ssize_t n = ::readlink(name, link.data(), link.size());
        if (n > 0 && static_cast<size_t>(n) < link.size() && link[0] == '/')
            out.Put(link.data(), static_cast<size_t>(n));
    });
    // Nothing, or a directory that the kernel no longer reaches by a name ("... (deleted)").
    const std::string deleted = " (deleted)";
    const bool unnamed = !physical || physical->empty() ||
                         (physical->size() >= deleted.size() &&
                          physical->compare(physical->size() - deleted.size(), deleted.size(), deleted) == 0);
    if (unnamed) return BytesToUtf16(joined);

    std::string rest = joined.substr(dots);
    const size_t first = rest.find_first_not_of('/');
    if (first == std::string::npos) {
        // Nothing after the "..": the directory itself, with the trailing separator as typed.
        return BytesToUtf16(*physical + (!rest.empty() && *physical != "/" ? "/" : ""));
    }
    return LexicalFullPath(BytesToUtf16(rest.substr(first)), BytesToUtf16(*physical), false);
}

}  // namespace

uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart) {
    if (filePart) *filePart = nullptr;
    if (fileName == nullptr || *fileName == u'\0') return 0;
    const std::string name = Utf16ToBytes(fileName);
    std::string cwd;
    if (name[0] != '/') {
        std::string raw(4096, '\0');
        while (::getcwd(raw.data(), raw.size()) == nullptr) {
            if (raw.size() > (1u << 20)) return 0;
            raw.resize(raw.size() * 2);
        }
        cwd = raw.c_str();
    }
    const std::string joined = cwd.empty() ? name : cwd + (cwd.back() == '/' ? "" : "/") + name;

    // The caller asks twice, for the size and then for the text; the second answer must be the
    // first, and a physical resolution that timed out must not wait a second time. Once the text
    // is out the pair is done: a later question is answered from the file system as it is then.
    static std::mutex mutex;
    static std::optional<std::string> lastJoined;
    static std::u16string lastFull;
    std::lock_guard<std::mutex> lock(mutex);
    if (joined != lastJoined) {
        lastFull = PhysicalFullPath(joined, cwd);
        lastJoined = joined;
    }
    const uint32_t answer = CopyOutWithTerminator(lastFull, buffer, bufferLength);
    if (buffer != nullptr && answer < bufferLength) lastJoined.reset();
    return answer;
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    if (fileName == nullptr) return InvalidFileAttributes;
    using Kind = linux_files::TargetLookup::Kind;
    const linux_files::TargetLookup found = linux_files::LookUpTarget(Utf16ToBytes(fileName));
    switch (found.kind) {
        case Kind::Regular:
            return found.writable ? FileAttributeNormal : FileAttributeReadonly;
        case Kind::Directory:
            return FileAttributeDirectory;
        case Kind::Changed:
            SetLastError(ErrorFileInvalid);
            return InvalidFileAttributes;
        case Kind::TimedOut:
            SetLastError(ErrorSemTimeout);
            return InvalidFileAttributes;
        case Kind::NoFile:
        default:
            SetLastError(linux_files::LastErrorOf(found.error));
            return InvalidFileAttributes;
    }
}

}  // namespace platform
