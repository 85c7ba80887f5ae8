// Linux: the /proc scan behind the Restart Manager list, and the per-process reads behind a pidfd.
#include "platform/linux/proc/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/lineage.h"
#include "platform/restart_manager.h"

namespace platform::linux_proc {
namespace {

using linux_posix::UniqueFd;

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

int OpenDirectory(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ParsePid(const char* name, uint32_t& pid) {
    uint64_t value = 0;
    if (!linux_posix::ParseDecimal(name, value, UINT32_MAX) || value == 0) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

// The device and inode of what `name` under `at` leads to, from the kernel's cache: a file system
// that does not answer (a stopped FUSE daemon, a dead network share) is never asked. False with
// errno set when the entry cannot be read.
bool CachedIdOf(int at, const char* name, FileId& out, unsigned* links = nullptr) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, STATX_INO | (links ? STATX_NLINK : 0u), &sx) != 0) return false;
    out = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
    if (links) *links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 1;
    return true;
}

// One request of the PROCMAP_QUERY ioctl on /proc/PID/maps (Linux 6.11, <linux/fs.h>), declared
// here with the kernel's layout so that older headers build too: the kernel tells versions of
// it apart by `size`.
struct ProcmapQuery {
    uint64_t size;
    uint64_t queryFlags;
    uint64_t queryAddr;
    uint64_t vmaStart;
    uint64_t vmaEnd;
    uint64_t vmaFlags;
    uint64_t vmaPageSize;
    uint64_t vmaOffset;
    uint64_t inode;
    uint32_t devMajor;
    uint32_t devMinor;
    uint32_t vmaNameSize;
    uint32_t buildIdSize;
    uint64_t vmaNameAddr;
    uint64_t buildIdAddr;
};
static_assert(sizeof(ProcmapQuery) == 104, "the kernel's struct procmap_query");
constexpr unsigned long ProcmapQueryRequest = _IOWR('f', 17, ProcmapQuery);
constexpr uint64_t QueryCoveringOrNextVma = 0x10;
constexpr uint64_t QueryFileBackedVma = 0x20;

// What one scan shares between its workers.
struct Scan {
    const ProcRoot& root;
    int rootFd;
    const std::vector<FileId>& files;
    // Cleared by the first process whose maps do not take the query (an older kernel): the
    // rest of the scan reads the text.
    std::atomic<bool> queryMaps;
    // The root's pids are the ones that this process's system calls (kcmp, pidfd_open) take.
    bool ownNumbers;
    // Holders get identities: pidfds have them, and the root's numbers are ours.
    bool identities;
    // The errno of the first call that failed for want of resources (descriptors, memory): what
    // it would have read is unknown, so the scan as a whole has failed.
    std::atomic<int> shortage{0};
    // The holders found so far: the root's first `detailedHolders` get their details read, the
    // first `keptPidfds` of those keep their pidfds.
    std::atomic<size_t> found{0};
    size_t keptPidfds = 0;
};

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// After a call that failed: where it failed for want of resources, the scan fails. Answers
// whether the scan is still good.
bool Note(Scan& scan, int error) {
    int none = 0;
    if (IsShortage(error)) scan.shortage.compare_exchange_strong(none, error);
    return scan.shortage.load(std::memory_order_relaxed) == 0;
}
bool NoteErrno(Scan& scan) { return Note(scan, errno); }

// A worker's reusable read buffer: one allocation for the whole scan, never cleared.
class Buffer {
public:
    // The whole content of `fd` from its start; false when a read fails.
    bool ReadAll(int fd, std::string_view& out) {
        size_t used = 0;
        if (!linux_posix::ReadAll(fd, data_, used)) return false;
        out = std::string_view(data_.data(), used);
        return true;
    }
    bool ReadAll(int directory, const char* name, std::string_view& out) {
        const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
        return fd.valid() && ReadAll(fd.get(), out);
    }
    // A file that the kernel makes in one piece, as it makes each process's stat: a read that
    // gives less than it was asked for has given all of it, so one read does where it fits.
    bool ReadRecord(int directory, const char* name, std::string_view& out) {
        constexpr size_t OneRead = 4096;
        const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return false;
        if (data_.size() < OneRead) data_.resize(OneRead);
        const ssize_t n = linux_posix::RetryAfterSignal([&] { return ::read(fd.get(), data_.data(), data_.size()); });
        if (n < 0) return false;
        if (static_cast<size_t>(n) < data_.size()) {
            out = std::string_view(data_.data(), static_cast<size_t>(n));
            return true;
        }
        return ::lseek(fd.get(), 0, SEEK_SET) == 0 && ReadAll(fd.get(), out);
    }

private:
    std::string data_;
};

// Any entry of the fd directory under `at` that leads to one of the files (stat follows the
// link to the open file itself, also when its name is gone).
bool DescriptorsHold(Scan& scan, int at) {
    Dir fds(OpenDirectory(at, "fd"));
    if (!fds.valid()) return !NoteErrno(scan);
    FileId id;
    while (const char* name = fds.Next()) {
        if (CachedIdOf(fds.fd(), name, id)) {
            if (Contains(scan.files, id)) return true;
        } else if (errno == EACCES) {
            return false;  // the process keeps its descriptors from us: every one of them
        } else if (!NoteErrno(scan)) {
            return true;  // the scan has failed: the rest of this process need not be read
        }
    }
    return !Note(scan, fds.error());
}

// A mapping with the inode of one of the files on another device number: file systems such as
// overlayfs and btrfs show a mapping by the device underneath. The named file settles it.
bool NamedFileIsOneOf(std::string_view path, const std::vector<FileId>& files) {
    if (path.empty() || path[0] != '/' || EndsDeleted(path)) return false;
    FileId id;
    return CachedIdOf(AT_FDCWD, std::string(path).c_str(), id) && Contains(files, id);
}

bool MapsTextHolds(std::string_view maps, const std::vector<FileId>& files) {
    return AnyMapsLine(maps, files, [&](const MapsLine& line, bool sameDevice) {
        return sameDevice || NamedFileIsOneOf(line.path, files);
    });
}

enum class QueryAnswer { Holds, Free, Unsupported };

// Walks the file-backed mappings by PROCMAP_QUERY: no text is made or parsed, and the kernel
// skips the anonymous ones itself.
QueryAnswer QueryMapsHold(int mapsFd, const std::vector<FileId>& files) {
    uint64_t address = 0;
    for (;;) {
        ProcmapQuery q{};
        q.size = sizeof q;
        q.queryFlags = QueryCoveringOrNextVma | QueryFileBackedVma;
        q.queryAddr = address;
        if (linux_posix::RetryAfterSignal([&] { return ::ioctl(mapsFd, ProcmapQueryRequest, &q); }) != 0) {
                    if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) return QueryAnswer::Unsupported;
            // ENOENT: no mapping from here on; ESRCH: the process is gone. Anything else (memory
            // running out) is read from the text, which says it again if it persists.
            return errno == ENOENT || errno == ESRCH ? QueryAnswer::Free : QueryAnswer::Unsupported;
        }
        for (const FileId& f : files) {
            if (f.inode != q.inode) continue;
            if (f.major == q.devMajor && f.minor == q.devMinor) return QueryAnswer::Holds;
            // Another device number: the name decides, asked for this one mapping only.
            std::string name(4096, '\0');
            ProcmapQuery named{};
            named.size = sizeof named;
            named.queryFlags = QueryCoveringOrNextVma | QueryFileBackedVma;
            named.queryAddr = q.vmaStart;
            named.vmaNameSize = static_cast<uint32_t>(name.size());
            named.vmaNameAddr = reinterpret_cast<uintptr_t>(name.data());
            if (::ioctl(mapsFd, ProcmapQueryRequest, &named) == 0 && named.vmaNameSize > 0 &&
                named.inode == q.inode &&
                NamedFileIsOneOf(std::string_view(name.data(), named.vmaNameSize - 1), files))
                return QueryAnswer::Holds;
            break;
        }
        if (q.vmaEnd <= address) return QueryAnswer::Unsupported;  // no progress: read the text instead
        address = q.vmaEnd;
    }
}

bool MapsHold(Scan& scan, int pidDir, Buffer& buffer) {
    const UniqueFd maps(::openat(pidDir, "maps", O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) return !NoteErrno(scan);
    if (scan.queryMaps.load(std::memory_order_relaxed)) {
        const QueryAnswer answer = QueryMapsHold(maps.get(), scan.files);
        if (answer != QueryAnswer::Unsupported) return answer == QueryAnswer::Holds;
        scan.queryMaps.store(false, std::memory_order_relaxed);
    }
    std::string_view text;
    if (!buffer.ReadAll(maps.get(), text)) return !NoteErrno(scan);
    return MapsTextHolds(text, scan.files);
}

bool SameDescriptorTable(uint32_t pid, uint32_t tid) {
    return ::syscall(SYS_kcmp, static_cast<pid_t>(pid), static_cast<pid_t>(tid), KCMP_FILES, 0, 0) == 0;
}

// Threads made without CLONE_FILES (or that called unshare) have descriptor tables of their
// own. When the main thread has ended, the process's own entries show neither its maps nor its
// executable any more: a live thread shows them.
bool OtherThreadsHold(Scan& scan, int pidDir, uint32_t pid, bool leaderGone, Buffer& buffer) {
    Dir tasks(OpenDirectory(pidDir, "task"));
    if (!tasks.valid()) return !NoteErrno(scan);
    bool memoryChecked = !leaderGone;
    // A thread whose table has been read; one that shares it need not be read again.
    uint32_t readTable = leaderGone ? 0 : pid;
    while (const char* name = tasks.Next()) {
        uint32_t tid = 0;
        if (!ParsePid(name, tid) || tid == pid) continue;
        const bool tableRead = scan.ownNumbers && readTable != 0 && SameDescriptorTable(readTable, tid);
        // A thread of a table already read needs no directory of its own once the memory is checked.
        if (tableRead && memoryChecked) continue;
        const UniqueFd task(OpenDirectory(tasks.fd(), name));
        if (!task.valid()) {
            if (!NoteErrno(scan)) return true;
            continue;
        }
        if (!memoryChecked) {
            FileId exe;
            if ((CachedIdOf(task.get(), "exe", exe) && Contains(scan.files, exe)) ||
                MapsHold(scan, task.get(), buffer))
                return true;
            memoryChecked = true;
        }
        if (tableRead) continue;
        if (DescriptorsHold(scan, task.get())) return true;
        if (readTable == 0) readTable = tid;
    }
    return !Note(scan, tasks.error());
}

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

// The image path from the exe link under `pidDir` (the text names no file system call).
bool ReadExeLink(int pidDir, std::string& out) {
    std::string link(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(pidDir, "exe", link.data(), link.size());
        if (n <= 0) return false;
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            break;
        }
        if (link.size() >= (1u << 20)) return false;
        link.resize(link.size() * 2);
    }
    out = ImagePathFromExeLink(link, ExeTextNamesTheImage(pidDir, link));
    return true;
}

constexpr long PidfsMagic = 0x50494446;  // "PIDF": pidfds of their own file system (Linux 6.9)

// On pidfs every process has an inode number of its own that is never given to another. The
// device of pidfs, or nothing where pidfds have no file system of their own.
std::optional<dev_t> PidfsDevice() {
    static const std::optional<dev_t> device = []() -> std::optional<dev_t> {
        const UniqueFd self = linux_posix::OpenPidfd(static_cast<uint32_t>(::getpid()));
        struct statfs fs {};
        struct stat st {};
        if (!self.valid() || ::fstatfs(self.get(), &fs) != 0 || fs.f_type != PidfsMagic ||
            ::fstat(self.get(), &st) != 0)
            return std::nullopt;
        return st.st_dev;
    }();
    return device;
}

uint32_t ApplicationTypeOf(uint32_t pid, const std::string& service, const ProcStat& stat) {
    if (pid == 1) return RmCritical;
    if (!service.empty()) return RmService;
    if (stat.ttyNr != 0) return RmConsole;
    return RmUnknownApp;
}

// What a report shows of a holder besides its stat: name, type and service, image and (with
// `identities`) the identity of a pidfd that is that process; with `keep` that pidfd is kept
// open. Answers 0, or the errno of a call that failed for want of resources (what it would have
// read is unknown).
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
    UniqueFd pidfd = linux_posix::PidfdOfDirectory(pidDir, pid);
    if (!pidfd.valid()) return IsShortage(errno) ? errno : 0;
    if (identities) {
        holder.identity = PidfdIdentity(pidfd.get());
        if (holder.identity == 0) return IsShortage(errno) ? errno : 0;
    }
    if (keep) holder.pidfd = std::make_shared<const ProvenPidfd>(ProvenPidfd{std::move(pidfd), pid});
    return 0;
}

std::optional<Holder> ScanOne(Scan& scan, uint32_t pid, const char* name, Buffer& buffer) {
    // Everything is read through this one directory: if the process ends, reads fail rather
    // than describe a newer process with the same identifier.
    const UniqueFd pidDir(OpenDirectory(scan.rootFd, name));
    if (!pidDir.valid()) {
        NoteErrno(scan);
        return std::nullopt;
    }
    std::string_view text;
    ProcStat stat;
    if (!buffer.ReadRecord(pidDir.get(), "stat", text)) {
        NoteErrno(scan);
        return std::nullopt;
    }
    if (!ParseStat(text, stat)) return std::nullopt;
    if (stat.flags & PfKthread) return std::nullopt;

    FileId exe;
    const bool exeRead = CachedIdOf(pidDir.get(), "exe", exe);
    // The kernel guards the executable, the descriptors and the maps by one and the same check
    // (may this process trace it): refused the first, the rest would be refused one by one.
    if (!exeRead && errno == EACCES && scan.root.live) return std::nullopt;
    if (!exeRead && !NoteErrno(scan)) return std::nullopt;
    // Cheapest first, and the first hit ends it. A main thread that has ended (a zombie while
    // others run) leaves the rest to the other threads' entries.
    const bool leaderGone = stat.state == 'Z';
    const bool holds = (exeRead && Contains(scan.files, exe)) || DescriptorsHold(scan, pidDir.get()) ||
                       MapsHold(scan, pidDir.get(), buffer) ||
                       ((stat.threads > 1 || leaderGone) &&
                        OtherThreadsHold(scan, pidDir.get(), pid, leaderGone, buffer));
    if (!holds || !Note(scan, 0)) return std::nullopt;

    Holder holder;
    holder.pid = pid;
    holder.startTime = StartFileTime(scan.root.bootSeconds, stat.startTicks, scan.root.ticksPerSecond);
    holder.sessionId = static_cast<uint32_t>(stat.session);
    struct stat st {};
    if (::fstat(pidDir.get(), &st) == 0) holder.ownerUid = st.st_uid;
    holder.kernelTime = TicksToFileTime(stat.kernelTicks, scan.root.ticksPerSecond);
    holder.userTime = TicksToFileTime(stat.userTicks, scan.root.ticksPerSecond);
    // The processes are handed out by ascending pid, so the first holders found are nearly all
    // of those a report lists; CompleteDetails reads the few others that it lists.
    const size_t order = scan.found.fetch_add(1, std::memory_order_relaxed);
    if (order < scan.root.detailedHolders) {
        const int shortage = ReadDetails(pidDir.get(), pid, stat, scan.identities, order < scan.keptPidfds, holder,
                                         buffer);
        if (!Note(scan, shortage)) return std::nullopt;
    } else {
        holder.detailed = false;
        holder.appName = AppNameFromCmdline({}, stat.comm);
        holder.applicationType = ApplicationTypeOf(pid, {}, stat);
    }
    return holder;
}

// How many pidfds the scan may keep open: `wanted`, the holders it details, as far as the soft
// descriptor limit leaves room above the descriptors open now, those that `workers` use at once
// and a reserve for the rest of the run. The table is grown to hold them before the workers start:
// grown while they run, it would wait for an RCU grace period at each step.
size_t RoomForKeptPidfds(unsigned workers, size_t wanted) {
    constexpr size_t PerWorker = 8;  // a process's directory, a thread's, and the entries read under them
    constexpr size_t Reserve = 256;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    size_t highest = 0;  // one more than the highest descriptor open now
    {
        Dir open(OpenDirectory(AT_FDCWD, "/proc/self/fd"));
        if (!open.valid()) return 0;
        while (const char* name = open.Next()) {
            uint32_t fd = 0;
            if (ParsePid(name, fd) && fd + size_t{1} > highest) highest = fd + size_t{1};
        }
    }
    const size_t soft = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
    const size_t used = highest + PerWorker * workers + Reserve;
    const size_t room = soft > used ? std::min(soft - used, wanted) : 0;
    if (room == 0) return 0;
    const int top = static_cast<int>(std::min(soft, highest + PerWorker * workers + room) - 1);
    const int grown = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, top);
    if (grown < 0) return 0;
    ::close(grown);
    return room;
}

unsigned WorkerCount(unsigned requested, size_t processes) {
    if (requested != 0) return requested;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Below a few dozen processes a thread costs more than it saves.
    const size_t useful = std::max<size_t>(1, processes / 32);
    return static_cast<unsigned>(std::min<size_t>({cores, useful, 64}));
}

}  // namespace

FileId IdOf(uint64_t device, uint64_t inode) {
    return {static_cast<uint32_t>(major(device)), static_cast<uint32_t>(minor(device)), inode};
}

std::string ProcessPath(const ProcRoot& root, uint32_t pid) { return root.path + "/" + std::to_string(pid); }

UniqueFd OpenProcessDirectory(const ProcRoot& root, uint32_t pid) {
    return UniqueFd(OpenDirectory(AT_FDCWD, ProcessPath(root, pid).c_str()));
}

const ProcRoot& LiveRoot() {
    static const ProcRoot live = [] {
        ProcRoot root;
        root.path = "/proc";
        root.live = true;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        root.ticksPerSecond = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
        std::string text;
        root.bootKnown = linux_posix::ReadWholeFile(AT_FDCWD, "/proc/stat", text) &&
                         ParseBootTime(text, root.bootSeconds);
        return root;
    }();
    return live;
}

std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads,
                                int* shortage) {
    std::vector<Holder> holders;
    if (shortage) *shortage = 0;
    if (files.empty()) return holders;
    Dir listing(OpenDirectory(AT_FDCWD, root.path.c_str()));
    if (!listing.valid()) {
        if (shortage && IsShortage(errno)) *shortage = errno;
        return holders;
    }
    // The names side by side in one string: a few bytes for each process, not a string each.
    struct Listed {
        uint32_t pid;
        size_t nameAt;
    };
    std::vector<Listed> processes;
    std::string names;
    while (const char* name = listing.Next()) {
        uint32_t pid = 0;
        if (!ParsePid(name, pid)) continue;
        processes.push_back({pid, names.size()});
        names.append(name).push_back('\0');
    }
    if (IsShortage(listing.error())) {
        if (shortage) *shortage = listing.error();
        return holders;
    }
    // By ascending pid, as /proc lists them: the holders found first are then the ones listed first.
    const auto byPid = [](const Listed& a, const Listed& b) { return a.pid < b.pid; };
    if (!std::is_sorted(processes.begin(), processes.end(), byPid))
        std::sort(processes.begin(), processes.end(), byPid);

    // Where /proc numbers another pid namespace's processes, kcmp and pidfd_open would name
    // other ones.
    const bool ownNumbers = root.live && LiveNumbersAreOurs();
    Scan scan{root, listing.fd(), files, {root.live && root.queryMaps}, ownNumbers,
              ownNumbers && PidfsDevice().has_value()};
    // This process is read first, before the workers start: the pidfds that the scan keeps are
    // descriptors of its own, and its entry would list every one of them.
    size_t selfAt = processes.size();
    if (ownNumbers) {
        const uint32_t self = static_cast<uint32_t>(::getpid());
        const auto it = std::lower_bound(processes.begin(), processes.end(), Listed{self, 0}, byPid);
        if (it != processes.end() && it->pid == self) selfAt = static_cast<size_t>(it - processes.begin());
    }
    std::atomic<size_t> next{0};
    auto work = [&](std::vector<Holder>& found, std::exception_ptr& failure) {
        try {
            Buffer buffer;
            for (size_t i = next++; i < processes.size() && scan.shortage.load(std::memory_order_relaxed) == 0;
                 i = next++) {
                if (i == selfAt) continue;
                std::optional<Holder> h = ScanOne(scan, processes[i].pid, names.c_str() + processes[i].nameAt, buffer);
                if (h) found.push_back(std::move(*h));
            }
        } catch (...) {
            failure = std::current_exception();  // memory exhaustion, handed to the caller
        }
    };

    const unsigned count = WorkerCount(threads, processes.size());
    if (scan.ownNumbers) scan.keptPidfds = RoomForKeptPidfds(count, root.detailedHolders);
    // The workers allocate little (the holders they find); an arena of their own each would
    // keep its pages for the rest of the run.
    static std::once_flag oneArena;
    if (count > 1) std::call_once(oneArena, [] { ::mallopt(M_ARENA_MAX, 1); });
    std::vector<std::vector<Holder>> found(count);
    std::vector<std::exception_ptr> failures(count);
    if (selfAt < processes.size()) {
        Buffer buffer;
        std::optional<Holder> h = ScanOne(scan, processes[selfAt].pid, names.c_str() + processes[selfAt].nameAt, buffer);
        if (h) found[0].push_back(std::move(*h));
    }
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (unsigned i = 1; i < count; ++i) {
        try {
            workers.emplace_back(work, std::ref(found[i]), std::ref(failures[i]));
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running take over the rest
        }
    }
    work(found[0], failures[0]);
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    if (const int error = scan.shortage.load()) {
        if (shortage) *shortage = error;
        return holders;
    }

    size_t total = 0;
    for (const auto& part : found) total += part.size();
    holders.reserve(total);
    for (auto& part : found) {
        for (auto& h : part) holders.push_back(std::move(h));
        std::vector<Holder>().swap(part);
    }
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return holders;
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
    if (!pidDir.valid() || !linux_posix::ReadWholeFile(pidDir.get(), "stat", text) || !ParseStat(text, stat)) return false;
    out.start = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    out.kernel = TicksToFileTime(stat.kernelTicks, root.ticksPerSecond);
    out.user = TicksToFileTime(stat.userTicks, root.ticksPerSecond);
    return true;
}

bool ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out) {
    const UniqueFd pidDir = OpenProcessDirectory(root, pid);
    return pidDir.valid() && ReadExeLink(pidDir.get(), out);
}

uint64_t PidfdIdentity(int pidfd) {
    const std::optional<dev_t> pidfs = PidfsDevice();
    struct stat st {};
    // A /proc/PID directory or any other descriptor has inode numbers of another kind.
    return pidfs && ::fstat(pidfd, &st) == 0 && st.st_dev == *pidfs ? st.st_ino : 0;
}

}  // namespace platform::linux_proc
