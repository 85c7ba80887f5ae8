// Linux: full paths as the kernel resolves them, attributes from the file that the path opens.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/proc_scan.h"
#include "platform/shell.h"

namespace platform::linux_files {
namespace {

// Runs `work` on a thread of its own and waits for it at most FileQueryLimitMs. A call that
// the file system never answers keeps that thread, detached, until the process ends; what it
// shares with this side lives as long as either of them needs it.
template <typename Result>
std::optional<Result> RunBounded(std::function<Result()> work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result r = work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(r);
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(FileQueryLimitMs),
                               [&] { return shared->result.has_value(); }))
        return std::nullopt;
    return std::move(shared->result);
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

// One open of the path, then its mode and file system from that one descriptor, so that both
// describe the same file even if the path is changed meanwhile. O_PATH opens no device and
// waits for no FIFO writer.
TargetLookup Examine(const std::string& path) {
    TargetLookup out;
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = TargetLookup::Kind::Directory;
    } else if (!S_ISREG(st.st_mode)) {
        out.error = 0;
    } else if (::fstatfs(fd, &fs) != 0) {
        out.error = errno;
    } else if (!IsPseudoFileSystem(fs.f_type)) {
        out.kind = TargetLookup::Kind::Regular;
        out.id = linux_proc::IdOf(st.st_dev, st.st_ino);
        out.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    ::close(fd);
    return out;
}

std::mutex g_pinMutex;
std::map<std::string, linux_proc::FileId> g_pins;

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
    const std::optional<TargetLookup> found = RunBounded<TargetLookup>([path] { return Examine(path); });
    if (!found) {
        TargetLookup late;
        late.kind = TargetLookup::Kind::TimedOut;
        return late;
    }
    TargetLookup out = *found;
    if (out.kind != TargetLookup::Kind::Regular) return out;
    std::lock_guard<std::mutex> lock(g_pinMutex);
    const auto pinned = g_pins.emplace(path, out.id);
    if (!(pinned.first->second == out.id)) out.kind = TargetLookup::Kind::Changed;
    return out;
}

bool TargetIdentity(const std::string& path, linux_proc::FileId& out) {
    {
        std::lock_guard<std::mutex> lock(g_pinMutex);
        const auto it = g_pins.find(path);
        if (it != g_pins.end()) {
            out = it->second;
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
// physically (realpath, within the time limit) and the rest is folded by text, so that a final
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

    const std::string prefix = joined.substr(0, dots);
    const std::optional<std::string> physical = linux_files::RunBounded<std::string>([prefix] {
        char* resolved = ::realpath(prefix.c_str(), nullptr);
        std::string out = resolved ? resolved : "";
        std::free(resolved);
        return out;
    });
    if (!physical || physical->empty()) return BytesToUtf16(joined);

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
    // first, and a physical resolution that timed out must not wait a second time.
    static std::mutex mutex;
    static std::string lastJoined;
    static std::u16string lastFull;
    std::lock_guard<std::mutex> lock(mutex);
    if (joined != lastJoined || lastFull.empty()) {
        lastFull = PhysicalFullPath(joined, cwd);
        lastJoined = joined;
    }
    return CopyOutWithTerminator(lastFull, buffer, bufferLength);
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
