// Linux: the /proc scan behind the Restart Manager list, and the per-process reads behind a pidfd.
#include "platform/linux/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/restart_manager.h"

namespace platform::linux_proc {
namespace {

// Owner of one descriptor.
class Fd {
public:
    // Takes ownership of the descriptor. A negative value, such as a failed open returns, means
    // there is none and nothing to close.
    explicit Fd(int fd = -1) : fd_(fd) {}
    // A copy would close the same number twice, and by then it might belong to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Owner of one directory stream.
class Dir {
public:
    // Takes over fd in every case: closedir closes it along with the stream, and if no stream can
    // be made it is closed here. A negative fd gives an invalid Dir, so the result of
    // OpenDirectory can be passed in unchecked.
    explicit Dir(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && dir_ == nullptr) ::close(fd);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    bool valid() const { return dir_ != nullptr; }
    // Still owned by the stream, so it must not be closed and is good for no longer than this
    // object. The Dir must be valid.
    int fd() const { return ::dirfd(dir_); }
    // The next entry's name other than "." and ".."; null at the end.
    const char* Next() {
        // The name points into the stream's buffer and may be overwritten by the next call, so
        // callers copy what they keep. A read error ends the loop like the end of the directory.
        while (dirent* e = ::readdir(dir_)) {
            if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
                continue;
            return e->d_name;
        }
        return nullptr;
    }

private:
    DIR* dir_;
};

int OpenDirectory(int at, const char* name) {
    // O_DIRECTORY makes a plain file with a numeric name fail here. Opening relative to `at` stays
    // with the directory already held, whatever happens to its path.
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ParsePid(const char* name, uint32_t& pid) {
    uint64_t value = 0;
    if (*name == '\0') return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Checked after each digit, so the 64-bit value cannot overflow however long the name is.
        // For "4294967296" the last step gives 429496729 * 10 + 6, one above UINT32_MAX, and the
        // name is refused.
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    pid = static_cast<uint32_t>(value);
    // No process has the number 0, so "0" is refused like a name that is not a number.
    return pid != 0;
}

bool IsOneOf(const struct stat& st, const std::vector<FileId>& files) {
    return Contains(files, IdOf(st.st_dev, st.st_ino));
}

// Any entry of the fd directory under `at` that leads to one of the files (stat follows the
// link to the open file itself, also when its name is gone).
bool DescriptorsHold(int at, const std::vector<FileId>& files) {
    Dir fds(OpenDirectory(at, "fd"));
    // A directory that is closed to this user or already gone counts as holding nothing, and the
    // other checks go on.
    if (!fds.valid()) return false;
    struct stat st {};
    // An entry that was closed after it was listed fails its stat and is passed over. The flag 0
    // is what makes fstatat follow the link.
    while (const char* name = fds.Next())
        if (::fstatat(fds.fd(), name, &st, 0) == 0 && IsOneOf(st, files)) return true;
    return false;
}

bool MapsHold(int pidDir, const std::vector<FileId>& files) {
    std::string maps;
    if (!ReadWholeFile(pidDir, "maps", maps)) return false;
    return AnyMapsLine(maps, files, [&](const MapsLine& line, bool sameDevice) {
        // Device and inode both agree, so no further look at the file system is needed.
        if (sameDevice) return true;
        // Same inode on another device number: file systems such as overlayfs and btrfs show a
        // mapping by the device underneath; the named file settles it.
        constexpr std::string_view kDeleted = " (deleted)";
        // Names such as [heap] are no paths, and a name marked as deleted no longer leads to the
        // mapped file, so a stat could not confirm either.
        if (line.path.empty() || line.path[0] != '/' ||
            (line.path.size() >= kDeleted.size() && line.path.substr(line.path.size() - kDeleted.size()) == kDeleted))
            return false;
        struct stat st {};
        // Compares the full id of the named file, so an equal inode number on an unrelated device
        // is turned down.
        return ::stat(std::string(line.path).c_str(), &st) == 0 && IsOneOf(st, files);
    });
}

bool SameDescriptorTable(uint32_t pid, uint32_t tid) {
    // kcmp gives 0 for one shared table, a positive number for different ones and -1 on failure. A
    // failure thus counts as different, which costs a second look at the same descriptors but
    // misses none.
    return ::syscall(SYS_kcmp, static_cast<pid_t>(pid), static_cast<pid_t>(tid), KCMP_FILES, 0, 0) == 0;
}

// Threads made without CLONE_FILES have descriptor tables of their own.
bool OtherThreadsHold(const ProcRoot& root, int pidDir, uint32_t pid, const std::vector<FileId>& files) {
    Dir tasks(OpenDirectory(pidDir, "task"));
    if (!tasks.valid()) return false;
    while (const char* name = tasks.Next()) {
        uint32_t tid = 0;
        // The thread whose tid equals the pid is the main one, and its table is the process's own
        // fd directory, which ScanOne has looked at before.
        if (!ParsePid(name, tid) || tid == pid) continue;
        // Asked for the live system alone, because the numbers in any other tree do not belong to
        // running processes.
        if (root.live && SameDescriptorTable(pid, tid)) continue;
        const Fd task(OpenDirectory(tasks.fd(), name));
        if (task.valid() && DescriptorsHold(task.get(), files)) return true;
    }
    return false;
}

// The order decides where several apply: pid 1 is critical whatever its unit, and a service that
// has a terminal is still a service.
uint32_t ApplicationTypeOf(uint32_t pid, const std::string& service, const ProcStat& stat) {
    if (pid == 1) return RmCritical;
    if (!service.empty()) return RmService;
    if (stat.ttyNr != 0) return RmConsole;
    return RmUnknownApp;
}

// Gives nothing for a process that has ended, cannot be read, is a kernel thread or does not hold
// any of the files.
std::optional<Holder> ScanOne(const ProcRoot& root, int rootFd, uint32_t pid, const char* name,
                              const std::vector<FileId>& files) {
    // Everything is read through this one directory: if the process ends, reads fail rather
    // than describe a newer process with the same identifier.
    const Fd pidDir(OpenDirectory(rootFd, name));
    if (!pidDir.valid()) return std::nullopt;
    std::string text;
    ProcStat stat;
    // Read before the checks, as they need the flags and the thread count, and a holder without a
    // start time could not be told from a later process with its pid.
    if (!ReadWholeFile(pidDir.get(), "stat", text) || !ParseStat(text, stat)) return std::nullopt;
    if (stat.flags & PfKthread) return std::nullopt;

    struct stat st {};
    // Ordered by cost, and the first hit ends it: one stat for the image, one per descriptor, then
    // the whole maps text, and the tables of other threads last.
    const bool holds = (::fstatat(pidDir.get(), "exe", &st, 0) == 0 && IsOneOf(st, files)) ||
                       DescriptorsHold(pidDir.get(), files) || MapsHold(pidDir.get(), files) ||
                       (stat.threads > 1 && OtherThreadsHold(root, pidDir.get(), pid, files));
    if (!holds) return std::nullopt;

    Holder holder;
    holder.pid = pid;
    holder.startTime = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    std::string cmdline, cgroup;
    // A failed read is no reason to drop a holder: the text is then empty, and the comm passed
    // along can stand in for the name.
    ReadWholeFile(pidDir.get(), "cmdline", cmdline);
    holder.appName = AppNameFromCmdline(cmdline, stat.comm);
    ReadWholeFile(pidDir.get(), "cgroup", cgroup);
    const std::string unit = ServiceUnitFromCgroup(cgroup);
    // ".service" has 8 characters: "ssh.service" has 11, and the first 3 remain. This relies on a
    // unit that is either empty or ends that way.
    if (!unit.empty()) holder.serviceName = unit.substr(0, unit.size() - 8);  // without ".service"
    holder.applicationType = ApplicationTypeOf(pid, unit, stat);
    holder.sessionId = static_cast<uint32_t>(stat.session);
    // The owner of the process directory is taken as the owner of the process. It is read through
    // the open descriptor, so it belongs to the same process as the rest.
    if (::fstat(pidDir.get(), &st) == 0) holder.ownerUid = st.st_uid;
    return holder;
}

unsigned WorkerCount(unsigned requested, size_t processes) {
    // A number that was asked for is used as it is; the limits below apply to 0, which leaves the
    // choice to this function.
    if (requested != 0) return requested;
    // hardware_concurrency may return 0 when the number is not known.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Below a few dozen processes a thread costs more than it saves.
    const size_t useful = std::max<size_t>(1, processes / 32);
    // With 16 cores, 320 processes give 320 / 32 = 10 threads, while 20 processes give 0, raised
    // to 1.
    return static_cast<unsigned>(std::min<size_t>({cores, useful, 64}));
}

}  // namespace

FileId IdOf(uint64_t device, uint64_t inode) {
    // Major and minor are kept apart because a maps line shows them so, and the two can then be
    // compared directly.
    return {static_cast<uint32_t>(major(device)), static_cast<uint32_t>(minor(device)), inode};
}

std::vector<FileId> IdentifyFiles(const std::vector<std::string>& paths) {
    std::vector<FileId> ids;
    for (const std::string& path : paths) {
        struct stat st {};
        // A path that cannot be read is left out, and two names of one inode give one id, so the
        // result may be shorter than the input and its positions do not correspond to it.
        if (::stat(path.c_str(), &st) == 0 && !Contains(ids, IdOf(st.st_dev, st.st_ino)))
            ids.push_back(IdOf(st.st_dev, st.st_ino));
    }
    return ids;
}

// Files in /proc report a size of 0, so the text is read until the end shows up. On failure `out`
// is empty, which callers that ignore the result rely on.
bool ReadWholeFile(int directory, const char* name, std::string& out) {
    out.clear();
    const Fd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    size_t used = 0;
    out.resize(4096);
    for (;;) {
        // Must come before the read: with no room left it would ask for 0 bytes, get 0 back and
        // take that for the end of the file. A text of 5000 bytes grows the buffer once, from 4096
        // to 8192.
        if (used == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // What was read so far is dropped, so that nobody parses half a text.
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return true;
}

const ProcRoot& LiveRoot() {
    // Set up once, on first use, also when several threads arrive together. Every start time is
    // then reckoned from the same boot time, so two readings of one process compare equal.
    static const ProcRoot live = [] {
        ProcRoot root;
        root.path = "/proc";
        root.live = true;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        root.ticksPerSecond = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
        std::string text;
        if (ReadWholeFile(AT_FDCWD, "/proc/stat", text)) ParseBootTime(text, root.bootSeconds);
        return root;
    }();
    return live;
}

std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads) {
    std::vector<Holder> holders;
    if (files.empty()) return holders;
    Dir listing(OpenDirectory(AT_FDCWD, root.path.c_str()));
    if (!listing.valid()) return holders;
    // The whole list is taken before any thread starts, because one directory stream cannot be
    // shared among them, and the names are copied since Next reuses its buffer.
    std::vector<std::pair<uint32_t, std::string>> processes;
    while (const char* name = listing.Next()) {
        uint32_t pid = 0;
        if (ParsePid(name, pid)) processes.emplace_back(pid, name);
    }

    // Hands each index to exactly one worker. A worker held up by a large process takes fewer, so
    // the load evens out by itself.
    std::atomic<size_t> next{0};
    // Borrowed from the listing, which lives until after the workers are joined.
    const int rootFd = listing.fd();
    // An exception that left a thread's function would end the program, so each worker stores it
    // for the caller instead.
    auto work = [&](std::vector<Holder>& found, std::exception_ptr& failure) {
        try {
            for (size_t i = next++; i < processes.size(); i = next++) {
                std::optional<Holder> h = ScanOne(root, rootFd, processes[i].first,
                                                  processes[i].second.c_str(), files);
                if (h) found.push_back(std::move(*h));
            }
        } catch (...) {
            failure = std::current_exception();  // memory exhaustion, handed to the caller
        }
    };

    const unsigned count = WorkerCount(threads, processes.size());
    // Both vectors have their full size before the first thread starts, so the references stay
    // valid, and since each worker writes to its own elements no lock is needed.
    std::vector<std::vector<Holder>> found(count);
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::thread> workers;
    // With the room set aside, emplace_back does not have to reallocate. Running out of memory
    // there would destroy threads still running, which ends the program.
    workers.reserve(count);
    // Starts at 1, because the calling thread is worker 0. Even if no thread can be started, it
    // goes through the whole list alone.
    for (unsigned i = 1; i < count; ++i) {
        try {
            workers.emplace_back(work, std::ref(found[i]), std::ref(failures[i]));
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running take over the rest
        }
    }
    work(found[0], failures[0]);
    for (std::thread& t : workers) t.join();
    // After the joins, as the workers use local variables of this function. The lowest-numbered
    // failure is passed on, and a partial list is not returned.
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);

    for (auto& part : found)
        for (auto& h : part) holders.push_back(std::move(h));
    // Which worker finds what depends on timing; sorting by pid makes the result the same for any
    // number of threads.
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return holders;
}

// Uses the same start time formula as ScanOne, so the value can be compared with Holder::startTime
// to see whether a pid still means the same process. On false `out` is unchanged.
bool ReadProcessTimes(const ProcRoot& root, uint32_t pid, ProcessTimes& out) {
    const std::string dir = root.path + "/" + std::to_string(pid);
    const Fd pidDir(OpenDirectory(AT_FDCWD, dir.c_str()));
    std::string text;
    ProcStat stat;
    if (!pidDir.valid() || !ReadWholeFile(pidDir.get(), "stat", text) || !ParseStat(text, stat)) return false;
    out.start = StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond);
    out.kernel = TicksToFileTime(stat.kernelTicks, root.ticksPerSecond);
    out.user = TicksToFileTime(stat.userTicks, root.ticksPerSecond);
    return true;
}

bool ReadImagePath(const ProcRoot& root, uint32_t pid, std::string& out) {
    const std::string dir = root.path + "/" + std::to_string(pid);
    const Fd pidDir(OpenDirectory(AT_FDCWD, dir.c_str()));
    if (!pidDir.valid()) return false;
    std::string link(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(pidDir.get(), "exe", link.data(), link.size());
        if (n <= 0) return false;
        // readlink cuts a long text without notice, so a result that fills the buffer may be
        // incomplete and is read again at twice the size. The doubling runs from 4096 bytes to 1
        // MiB and then gives up.
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            break;
        }
        if (link.size() >= (1u << 20)) return false;
        link.resize(link.size() * 2);
    }
    struct stat image {}, named {};
    // True if the text, taken as a path, leads to the very file that is running. For an existing
    // "/tmp/odd (deleted)" it does, so the ending is part of the name; for an unlinked "/tmp/gone"
    // the text "/tmp/gone (deleted)" normally leads nowhere.
    const bool textNamesTheImage = ::fstatat(pidDir.get(), "exe", &image, 0) == 0 &&
                                   ::stat(link.c_str(), &named) == 0 && image.st_dev == named.st_dev &&
                                   image.st_ino == named.st_ino;
    out = ImagePathFromExeLink(link, textNamesTheImage);
    return true;
}

}  // namespace platform::linux_proc
