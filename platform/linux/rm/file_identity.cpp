// Linux: the target file looked up within a time limit, and pinned to what the first look-up found.
#include "platform/linux/rm/file_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/linux/posix/bounded_child.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/sessions.h"
#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {
namespace {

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
    const UniqueFd readable(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
    const UniqueFd fd(OpenPath(path.c_str(), O_PATH | O_CLOEXEC));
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
        out.id = IdOf(st.st_dev, st.st_ino);
        out.version = VersionOf(fd.get());
        out.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    return out;
}

// The pin of `path`, if it has one.
std::optional<Pin> PinOf(const std::string& path) {
    Pins& pins = State().pins;
    std::lock_guard<std::mutex> lock(pins.mutex);
    const auto it = pins.byPath.find(path);
    if (it == pins.byPath.end()) return std::nullopt;
    return it->second;
}

}  // namespace

TargetLookup LookUpTarget(const std::string& path) {
    const auto examine = [&path](const Answer& answer) {
        const TargetLookup found = Examine(path);
        answer.Put(&found, sizeof found);
    };
    // A path is looked up twice a run (when it is given, and again when its holders are asked
    // for): one child answers both.
    const std::optional<std::string> answer =
        RunBoundedTwice(path, FileQueryLimitMs, examine, sizeof(TargetLookup), State().lookUps);
    TargetLookup out;
    if (!answer || answer->size() != sizeof out) {
        out.kind = TargetLookup::Kind::TimedOut;
        return out;
    }
    std::memcpy(&out, answer->data(), sizeof out);
    return out;
}

bool PinTarget(const std::string& path, const TargetLookup& found) {
    const Pin pin{found.id, found.version};
    {
        Pins& pins = State().pins;
        std::lock_guard<std::mutex> lock(pins.mutex);
        if (!pins.byPath.emplace(path, pin).second) return false;
    }
    // A file pinned anew under this identity is one that no report has shown yet (an earlier file
    // may have had its inode number).
    ForgetReport(pin);
    return true;
}

bool CheckPinned(const std::string& path, const TargetLookup& found) {
    const std::optional<Pin> pin = PinOf(path);
    return pin && *pin == Pin{found.id, found.version};
}

bool PinnedIdentity(const std::string& path, FileId& out, FileVersion* version) {
    std::optional<Pin> pin = PinOf(path);
    if (!pin) {
        const TargetLookup found = LookUpTarget(path);
        if (found.kind != TargetLookup::Kind::Regular || !(PinTarget(path, found) || CheckPinned(path, found)))
            return false;
        pin = Pin{found.id, found.version};
    }
    out = pin->id;
    if (version) *version = pin->version;
    return true;
}

void ReapLookUps() { ReapEndingChildren(State().lookUps); }

std::vector<uint32_t> LookUpsStillEnding() { return ChildrenStillEnding(State().lookUps); }

}  // namespace platform::linux_layer
