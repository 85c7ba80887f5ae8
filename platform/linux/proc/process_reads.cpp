// Linux: the reads of one process's /proc directory, for the scan and for the calls after it.
#include "platform/linux/proc/process_reads.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {
namespace {


// Whether the exe link's text, which ends in " (deleted)", is the running file's own name. Only
// then is the name looked up (a path walk that a hung mount could stall); an image without links
// left is gone for certain.
bool ExeTextNamesTheImage(int pidDir, const std::string& link) {
    if (!EndsDeleted(link)) return true;
    FileId image, named;
    unsigned links = 0;
    return CachedIdOf(pidDir, "exe", image, &links) && links > 0 && CachedIdOf(AT_FDCWD, link.c_str(), named) &&
           image == named;
}

}  // namespace

int OpenDirectory(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ParsePid(const char* name, uint32_t& pid) {
    uint64_t value = 0;
    if (!ParseDecimal(name, value, UINT32_MAX) || value == 0) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

bool CachedIdOf(int at, const char* name, FileId& out, unsigned* links) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, STATX_INO | (links ? STATX_NLINK : 0u), &sx) != 0) return false;
    out = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
    if (links) *links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 1;
    return true;
}

namespace {

bool ReadOwnExeLink(int dir, std::string& out) {
    std::string link(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, "exe", link.data(), link.size());
        if (n <= 0) return false;
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            break;
        }
        if (link.size() >= (1u << 20)) return false;
        link.resize(link.size() * 2);
    }
    out = ImagePathFromExeLink(link, ExeTextNamesTheImage(dir, link));
    return true;
}

}  // namespace

bool ReadExeLink(int pidDir, std::string& out) {
    if (ReadOwnExeLink(pidDir, out)) return true;
    // A main thread that has ended takes the process's own link with it; a live thread's shows
    // the image still.
    if (errno != ENOENT) return false;
    Dir tasks(OpenDirectory(pidDir, "task"));
    if (!tasks.valid()) return false;
    while (const char* name = tasks.Next()) {
        const UniqueFd task(OpenDirectory(tasks.fd(), name));
        if (task.valid() && ReadOwnExeLink(task.get(), out)) return true;
        if (IsShortage(errno)) return false;
    }
    errno = ENOENT;
    return false;
}

uint32_t ApplicationTypeOf(uint32_t pid, const std::string& service, const ProcStat& stat) {
    if (pid == 1) return RmCritical;
    if (!service.empty()) return RmService;
    if (stat.ttyNr != 0) return RmConsole;
    return RmUnknownApp;
}

int ReadDetails(int pidDir, uint32_t pid, const ProcStat& stat, bool identities, bool keep, Holder& holder,
                Buffer& buffer) {
    // Read into the worker's buffer: the workers share one heap, and its lock.
    std::string_view cmdline, cgroup;
    if (!buffer.ReadAll(pidDir, "cmdline", cmdline)) {
        if (IsShortage(errno)) return errno;
        cmdline = {};
    }
    holder.appName = AppNameFromCmdline(cmdline, stat.comm);
    if (!buffer.ReadAll(pidDir, "cgroup", cgroup)) {
        if (IsShortage(errno)) return errno;
        cgroup = {};
    }
    const std::string unit = ServiceUnitFromCgroup(cgroup);
    holder.serviceName = unit.empty() ? std::string() : unit.substr(0, unit.size() - 8);  // without ".service"
    holder.applicationType = ApplicationTypeOf(pid, unit, stat);
    errno = 0;
    holder.imageKnown = ReadExeLink(pidDir, holder.image);
    if (!holder.imageKnown && IsShortage(errno)) return errno;
    holder.detailed = true;
    if (!identities && !keep) return 0;
    // Kept only where the directory still leads to a live task after the pidfd was opened, so
    // the identifier was never reused in between: the pidfd is the process that was read. Where
    // pidfds have no identities (before Linux 6.9) the kept pidfd is all that tells the holder
    // from a later process of its pid started within the same clock tick.
    errno = 0;
    UniqueFd pidfd = PidfdOfDirectory(pidDir, pid);
    if (!pidfd.valid()) return IsShortage(errno) ? errno : 0;
    if (identities) {
        holder.identity = PidfdIdentity(pidfd.get());
        if (holder.identity == 0) return IsShortage(errno) ? errno : 0;
    }
    if (keep) holder.pidfd = std::make_shared<const ProvenPidfd>(std::move(pidfd), pid);
    return 0;
}

int CompleteDetails(const ProcRoot& root, std::vector<Holder>& holders, size_t count) {
    Buffer buffer;
    for (size_t i = 0; i < std::min(count, holders.size()); ++i) {
        Holder& h = holders[i];
        if (h.detailed) continue;
        const UniqueFd pidDir = OpenProcessDirectory(root, h.pid);
        std::string_view text;
        ProcStat stat;
        if (!pidDir.valid() || !buffer.ReadRecord(pidDir.get(), "stat", text)) {
            if (IsShortage(errno)) return errno;
            continue;
        }
        // Read through the directory that was checked: the same start time is the same process.
        if (!ParseStat(text, stat) ||
            StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond) != h.startTime)
            continue;
        if (const int shortage = ReadDetails(pidDir.get(), h.pid, stat, false, false, h, buffer)) return shortage;
    }
    return 0;
}

bool ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out) {
    const UniqueFd pidDir = OpenProcessDirectory(root, pid);
    std::string text;
    ProcStat stat;
    if (!pidDir.valid() || !ReadWholeFile(pidDir.get(), "stat", text) || !ParseStat(text, stat)) return false;
    out.start = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    out.kernel = TicksToFileTime(stat.kernelTicks, root.ticksPerSecond);
    out.user = TicksToFileTime(stat.userTicks, root.ticksPerSecond);
    return true;
}

bool ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out) {
    const UniqueFd pidDir = OpenProcessDirectory(root, pid);
    return pidDir.valid() && ReadExeLink(pidDir.get(), out);
}

}  // namespace platform::linux_layer
