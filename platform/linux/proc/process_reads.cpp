// Linux: the reads of one process's /proc entries, for the scan and for the calls after it.
#include "platform/linux/proc/process_reads.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/linux/posix/numbers.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {

Place::Place(int root, uint32_t pid) : at_(root) {
    char* end = std::to_chars(path_, path_ + 16, pid).ptr;
    *end++ = '/';
    size_ = base_ = static_cast<size_t>(end - path_);
    path_[size_] = '\0';
}

Place::Place(const Place& process, const char* tid) : at_(process.at_), base_(process.base_), size_(process.base_) {
    std::memcpy(path_, process.path_, base_);
    Append("task/");
    Append(tid);
    Append("/");
    base_ = size_;
    path_[size_] = '\0';
}

void Place::Append(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof path_ - 1 - size_);
    std::memcpy(path_ + size_, text.data(), n);
    size_ += n;
}

const char* Place::operator()(std::string_view entry) {
    size_ = base_;
    Append(entry);
    path_[size_] = '\0';
    return path_;
}

namespace {

// Whether the exe link's text, which ends in " (deleted)", is the running file's own name: an
// image without links left is gone for certain, and one with links has a name, which the text
// then gives. The text is never walked: the process's owner chose it, and it may lead through a
// mount that never answers, or in our namespace to another file.
bool ExeTextNamesTheImage(Place& place, const std::string& link) {
    if (!EndsDeleted(link)) return true;
    FileId image;
    unsigned links = 0;
    return CachedIdOf(place.at(), place("exe"), image, &links) == 0 && links > 0;
}

// A link's text is never empty, and the kernel's is shorter than this.
constexpr size_t LongestLink = 1u << 20;

int ReadOwnExeLink(Place& place, std::string& out) {
    char small[256];
    std::string link;
    const ssize_t first = ::readlinkat(place.at(), place("exe"), small, sizeof small);
    if (first <= 0) return first < 0 ? errno : ENOENT;
    if (static_cast<size_t>(first) < sizeof small) {
        link.assign(small, static_cast<size_t>(first));
    } else {
        link.resize(2 * sizeof small);
        for (;;) {
            const ssize_t n = ::readlinkat(place.at(), place("exe"), link.data(), link.size());
            if (n <= 0) return n < 0 ? errno : ENOENT;
            if (static_cast<size_t>(n) < link.size()) {
                link.resize(static_cast<size_t>(n));
                break;
            }
            if (link.size() >= LongestLink) return ENAMETOOLONG;
            link.resize(link.size() * 2);
        }
    }
    out = ImagePathFromExeLink(link, ExeTextNamesTheImage(place, link));
    return 0;
}

}  // namespace

bool ParsePid(const char* name, uint32_t& pid) {
    uint64_t value = 0;
    if (!ParseDecimal(name, value, UINT32_MAX) || value == 0) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

int CachedIdOf(int at, const char* name, FileId& out, unsigned* links) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, STATX_INO | (links ? STATX_NLINK : 0u), &sx) != 0) return errno;
    out = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
    if (links) *links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 1;
    return 0;
}

int DeviceOf(int at, const char* name, FileId& out) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, 0, &sx) != 0) return errno;
    out.major = sx.stx_dev_major;
    out.minor = sx.stx_dev_minor;
    return 0;
}

int Buffer::ReadRecord(int directory, const char* name, std::string_view& out, bool firstEntry) {
    constexpr size_t OneRead = 4096;
    const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    if (data_.size() < OneRead) data_.resize(OneRead);
    size_t used = 0;
    for (;;) {
        const ssize_t n = RetryAfterSignal([&] { return ::read(fd.get(), &data_[used], data_.size() - used); });
        if (n < 0) return errno;
        const bool whole = static_cast<size_t>(n) < data_.size() - used;
        const bool program = firstEntry && std::memchr(&data_[used], '\0', static_cast<size_t>(n)) != nullptr;
        used += static_cast<size_t>(n);
        if (whole || program) break;
        data_.resize(data_.size() * 2);
    }
    out = std::string_view(data_.data(), used);
    return 0;
}

int ReadExeLink(Place& place, std::string& out) {
    const int error = ReadOwnExeLink(place, out);
    // A main thread that has ended takes the process's own link with it; a live thread's shows
    // the image still.
    if (error != ENOENT) return error;
    Dir tasks(OpenDirectory(place.at(), place("task")));
    if (!tasks.valid()) return errno;
    while (const char* name = tasks.Next()) {
        Place task(place, name);
        const int thread = ReadOwnExeLink(task, out);
        if (thread == 0 || IsShortage(thread)) return thread;
    }
    return ENOENT;
}

uint32_t ApplicationTypeOf(uint32_t pid, const std::string& service, const ProcStat& stat) {
    if (pid == 1) return RmCritical;
    if (!service.empty()) return RmService;
    if (stat.ttyNr != 0) return RmConsole;
    return RmUnknownApp;
}

int ReadDetails(Place& place, Holder& holder, Buffer& buffer) {
    // Read into the worker's buffer: the workers share one heap, and its lock.
    std::string_view cmdline, cgroup;
    if (const int error = buffer.ReadRecord(place.at(), place("cmdline"), cmdline, true)) {
        if (IsShortage(error)) return error;
        cmdline = {};
    }
    holder.appName = AppNameFromCmdline(cmdline, {});
    if (const int error = buffer.ReadRecord(place.at(), place("cgroup"), cgroup)) {
        if (IsShortage(error)) return error;
        cgroup = {};
    }
    holder.serviceName = ServiceUnitFromCgroup(cgroup);
    if (!holder.serviceName.empty()) holder.serviceName.resize(holder.serviceName.size() - 8);  // ".service"
    const int image = ReadExeLink(place, holder.image);
    holder.imageKnown = image == 0;
    if (IsShortage(image)) return image;
    holder.detailed = true;
    return 0;
}

void DescribeHolder(const ProcRoot& root, const ProcStat& stat, Holder& holder) {
    holder.startTime = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    holder.sessionId = static_cast<uint32_t>(stat.session);
    holder.kernelTime = TicksToFileTime(stat.kernelTicks, root.ticksPerSecond);
    holder.userTime = TicksToFileTime(stat.userTicks, root.ticksPerSecond);
    // A holder that is not detailed has no service read: its terminal decides its type.
    holder.applicationType = ApplicationTypeOf(holder.pid, holder.serviceName, stat);
    if (holder.appName.empty()) holder.appName = stat.comm;
}

int ReadStatAt(int directory, ProcStat& stat) {
    std::string text;
    if (!ReadWholeFile(directory, "stat", text)) return errno != 0 ? errno : EIO;
    return ParseStat(text, stat) ? 0 : EINVAL;
}

int ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out) {
    UniqueFd pidDir;
    if (const int error = OpenProcessDirectory(root, pid, pidDir)) return error;
    ProcStat stat;
    if (const int error = ReadStatAt(pidDir.get(), stat)) return error;
    out.start = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    out.kernel = TicksToFileTime(stat.kernelTicks, root.ticksPerSecond);
    out.user = TicksToFileTime(stat.userTicks, root.ticksPerSecond);
    return 0;
}

int ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out) {
    UniqueFd pidDir;
    if (const int error = OpenProcessDirectory(root, pid, pidDir)) return error;
    Place place(pidDir.get());
    return ReadExeLink(place, out);
}

}  // namespace platform::linux_layer
