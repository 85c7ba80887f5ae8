// Linux: the /proc scan behind the Restart Manager list and its workers.
#include "platform/linux/proc/scan.h"

#include <fcntl.h>
#include <malloc.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/proc/maps_query.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/proc/process_reads.h"

namespace platform::linux_layer {
namespace {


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
    // Root passes the check that guards a process's entries (may this process trace it) nearly
    // always: an entry that it cannot examine says little of the rest.
    bool privileged;
    // On a live root, the clock tick (since boot) at which the scan began: a process that began
    // before it and is still there at the last read of it had its pid all along, so every read
    // made by its pid was its own.
    uint64_t startTick = 0;
    // The errno of the first call that failed for want of resources (descriptors, memory), or of
    // a look-up that could be made no other way: what it would have read is unknown, so the scan
    // as a whole has failed.
    std::atomic<int> failure{0};
    // The holders found so far: the root's first `detailedHolders` get their details read, the
    // first `keptPidfds` of those keep their pidfds.
    std::atomic<size_t> found{0};
    size_t keptPidfds = 0;
    // Set for the later passes, whose new processes are often busy making or tearing down their
    // memory, which a read of their maps waits for (a starting interpreter for ten milliseconds):
    // those passes look at executables and descriptors only, and pass over exiting processes.
    bool later = false;
};

// After a call that failed: where it failed for want of resources, the scan fails. Answers
// whether the scan is still good.
bool Note(Scan& scan, int error) {
    int none = 0;
    if (IsShortage(error)) scan.failure.compare_exchange_strong(none, error);
    return scan.failure.load(std::memory_order_relaxed) == 0;
}
bool NoteErrno(Scan& scan) { return Note(scan, errno); }

// A look-up that could not be made fails the scan with its errno: a list that may lack a holder
// is no answer.
void Fail(Scan& scan, int error) {
    int none = 0;
    scan.failure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

enum class Record { Holds, Free, Refused, Failed };

// The process keeps its entries from us (root too, where a security module or a user namespace
// says so): its exe link cannot even be read, which asks no file system.
bool Refused(Place& place) {
    char link[1];
    return ::readlinkat(place.at(), place("exe"), link, sizeof link) < 0 && (errno == EACCES || errno == EPERM);
}

// File systems whose files show another device than their mount's (btrfs, each subvolume's;
// overlayfs, the layer's underneath): there the same inode number on another device may still be
// the file.
bool DevicesMayDiffer(std::string_view type) { return type == "btrfs" || type == "overlay"; }

// A descriptor that statx cannot examine (`error`: a user's FUSE mount without allow_other answers
// root EACCES, a seccomp filter refuses statx, a file system answers EIO). Where the file system
// still names its device when nothing else is asked for (FUSE does), a device that none of the
// files is on is another file. Else it is told by what the kernel keeps of it in fdinfo, without
// asking its file system: an inode number that is none of the files' is another file, and so is
// one on a mount of another device, unless the mount's file system shows its files by other
// devices than its own; one on a mount of the file's device is the file. What is left could be
// the file, and cannot be told: the scan fails rather than pass over it.
Record DescriptorByRecord(Scan& scan, Place& place, int fds, const char* name, int error) {
    FileId device;
    if (DeviceOf(fds, name, device) == 0 &&
        std::none_of(scan.files.begin(), scan.files.end(),
                     [&device](const FileId& f) { return f.major == device.major && f.minor == device.minor; }))
        return Record::Free;
    const std::string entry = std::string("fdinfo/") + name;
    std::string text;
    if (!ReadWholeFile(place.at(), place(entry), text)) {
        if (IsGone(errno)) return Record::Free;
        // Refused the record as well: the process keeps its descriptors from us (the check that
        // guards them all), as it keeps its other entries.
        if (errno == EACCES || errno == EPERM) return Record::Refused;
        Fail(scan, errno);
        return Record::Failed;
    }
    const FdinfoFile record = ParseFdinfoFile(text);
    if (!record.inodeKnown || !record.mountKnown) {
        Fail(scan, error);
        return Record::Failed;
    }
    bool sameInode = false;
    for (const FileId& f : scan.files) sameInode = sameInode || f.inode == record.inode;
    if (!sameInode) return Record::Free;
    // Mount ids are the system's own; the process's mountinfo lists its mounts, also those of a
    // mount namespace of its own.
    MountEntry mount;
    if (!ReadWholeFile(place.at(), place("mountinfo"), text)) {
        if (IsGone(errno)) return Record::Free;
        Fail(scan, errno);
        return Record::Failed;
    }
    if (FindMount(text, record.mountId, mount)) {
        if (Contains(scan.files, {mount.major, mount.minor, record.inode})) return Record::Holds;
        if (!DevicesMayDiffer(mount.type)) return Record::Free;
    }
    Fail(scan, error);
    return Record::Failed;
}

// What one descriptor of a table says: it is one of the files (or the scan has failed: the rest
// need not be read), it is another file, it is not there (closed meanwhile), or the process
// keeps its descriptors from us.
enum class Look { Holds, Other, Gap, Refused };

Look LookAt(Scan& scan, Place& place, int fds, const char* name) {
    FileId id;
    const int error = CachedIdOf(fds, name, id);
    if (error == 0) return Contains(scan.files, id) ? Look::Holds : Look::Other;
    if (IsGone(error)) return Look::Gap;
    if (!Note(scan, error)) return Look::Holds;
    switch (DescriptorByRecord(scan, place, fds, name, error)) {
        case Record::Free: return Look::Other;
        case Record::Refused: return Look::Refused;
        default: return Look::Holds;
    }
}

// Any entry of the fd directory at `place` that leads to one of the files (stat follows the link
// to the open file itself, also when its name is gone). A descriptor that cannot be examined so
// never hides the ones after it. Where the directory's size is its count of descriptors, they are
// looked at by number, from 0, with no listing (whose every entry costs a look-up of its own in
// the kernel); at the first gap the table is listed, from that number on.
bool DescriptorsHold(Scan& scan, Place& place) {
    Dir fds(OpenDirectory(place.at(), place("fd")));
    if (!fds.valid()) return !NoteErrno(scan);  // refused: the process keeps its descriptors from us
    uint32_t next = 0;
    if (scan.root.descriptorCounts) {
        struct statx sx {};
        uint64_t left = 0;
        if (::statx(fds.fd(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &sx) == 0) left = sx.stx_size;
        for (char name[16]; left > 0; ++next) {
            *std::to_chars(name, name + sizeof name - 1, next).ptr = '\0';
            const Look look = LookAt(scan, place, fds.fd(), name);
            if (look == Look::Holds) return true;
            if (look == Look::Refused) return false;
            if (look == Look::Gap) break;
            --left;
        }
        if (left == 0 && next > 0) return false;
    }
    while (const char* name = fds.Next()) {
        uint64_t number = 0;
        if (next > 0 && ParseDecimal(name, number) && number < next) continue;  // looked at by number already
        const Look look = LookAt(scan, place, fds.fd(), name);
        if (look == Look::Holds) return true;
        if (look == Look::Refused) return false;
    }
    return !Note(scan, fds.error());
}

bool MapsHold(Scan& scan, Place& place, Buffer& buffer) {
    const UniqueFd maps(::openat(place.at(), place("maps"), O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) return !NoteErrno(scan);
    if (scan.queryMaps.load(std::memory_order_relaxed)) {
        const QueryAnswer answer = QueryMapsHold(place, maps.get(), scan.files, !scan.privileged);
        if (answer != QueryAnswer::Unsupported) return answer == QueryAnswer::Holds;
        scan.queryMaps.store(false, std::memory_order_relaxed);
    }
    std::string_view text;
    if (const int error = buffer.ReadAll(maps.get(), text)) return !Note(scan, error);
    return MapsTextHolds(place, text, scan.files, !scan.privileged);
}

bool SameDescriptorTable(uint32_t pid, uint32_t tid) {
    return ::syscall(SYS_kcmp, static_cast<pid_t>(pid), static_cast<pid_t>(tid), KCMP_FILES, 0, 0) == 0;
}

// The stat of the process at `place`; false (the failure noted) where it is gone or unreadable.
bool ReadStat(Scan& scan, Place& place, Buffer& buffer, ProcStat& stat) {
    std::string_view text;
    if (const int error = buffer.ReadRecord(place.at(), place("stat"), text)) {
        Note(scan, error);
        return false;
    }
    return ParseStat(text, stat);
}

// The threads of the process at `place`, from the link count of its task directory (0 when it
// has gone).
int64_t ThreadsByLinks(Place& place) {
    struct statx sx {};
    if (::statx(place.at(), place("task"), AT_STATX_DONT_SYNC, STATX_NLINK, &sx) != 0) return 0;
    return static_cast<int64_t>(sx.stx_nlink) - 2;
}

// Threads made without CLONE_FILES (or that called unshare) have descriptor tables of their
// own. When the main thread has ended, the process's own entries show neither its maps nor its
// executable any more: a live thread shows them.
bool OtherThreadsHold(Scan& scan, Place& place, uint32_t pid, bool leaderGone, Buffer& buffer) {
    Dir tasks(OpenDirectory(place.at(), place("task")));
    if (!tasks.valid()) return !NoteErrno(scan);
    bool memoryChecked = !leaderGone;
    // A thread whose table has been read; one that shares it need not be read again.
    uint32_t readTable = leaderGone ? 0 : pid;
    while (const char* name = tasks.Next()) {
        uint32_t tid = 0;
        if (!ParsePid(name, tid) || tid == pid) continue;
        const bool tableRead = scan.ownNumbers && readTable != 0 && SameDescriptorTable(readTable, tid);
        // A thread of a table already read needs no look of its own once the memory is checked.
        if (tableRead && memoryChecked) continue;
        Place task(place, name);
        if (!memoryChecked) {
            FileId exe;
            const int exeError = CachedIdOf(task.at(), task("exe"), exe);
            const bool exeRead = exeError == 0;
            if (IsGone(exeError)) continue;  // this thread has ended too
            if (!exeRead && !Note(scan, exeError)) return true;
            if ((exeRead && Contains(scan.files, exe)) || (!scan.later && MapsHold(scan, task, buffer))) return true;
            memoryChecked = true;
        }
        if (tableRead) continue;
        if (DescriptorsHold(scan, task)) return true;
        if (readTable == 0) readTable = tid;
    }
    return !Note(scan, tasks.error());
}

// Whether the process at `place` holds one of the files: its executable, its descriptors, its
// maps, and the other threads' tables, cheapest first; the first hit ends it. True too where the
// scan has failed (the rest need not be read).
bool Holds(Scan& scan, Place& place, uint32_t pid, Buffer& buffer) {
    int64_t threads = -1;  // not known yet
    bool leaderGone = false;
    if (!scan.root.threadLinks) {
        // Where the link count does not tell the threads, the stat does, and a main thread that
        // has ended (a zombie while others run).
        ProcStat stat;
        if (!ReadStat(scan, place, buffer, stat) || (stat.flags & PfKthread)) return false;
        threads = stat.threads;
        leaderGone = stat.state == 'Z';
    }
    FileId exe;
    const int error = CachedIdOf(place.at(), place("exe"), exe);
    const bool exeRead = error == 0;
    if (!exeRead) {
        // The kernel guards the executable, the descriptors and the maps by one and the same check
        // (may this process trace it): refused the first, the rest would be refused one by one.
        // Root passes that check nearly always, so for root the link tells (an executable that it
        // cannot examine, as a program run from a user's FUSE mount, leaves the rest to decide: a
        // running image is mapped, and the maps show it).
        if (error == EACCES && scan.root.live && (!scan.privileged || Refused(place))) return false;
        if (!Note(scan, error)) return false;
        if (scan.root.threadLinks && error == ENOENT) {
            // No memory: a kernel thread, a process that has ended, or one whose main thread has
            // ended while others run; only the last has more threads than one.
            threads = ThreadsByLinks(place);
            if (threads <= 1) return false;
            leaderGone = true;
        }
    }
    if (exeRead && Contains(scan.files, exe)) return true;
    if (!leaderGone && (DescriptorsHold(scan, place) || (!scan.later && MapsHold(scan, place, buffer)))) return true;
    if (threads < 0) threads = ThreadsByLinks(place);
    return (threads > 1 || leaderGone) && OtherThreadsHold(scan, place, pid, leaderGone, buffer);
}

// The holder at `place`: what the report shows of it where it is `detailed` (with the pidfd that
// proves it, kept where `keep`), its owner where the caller is not root, and its stat, read last.
// `beganSince`: read by its pid (`pinned` false), the process began after the scan did, so that
// the pid may have been another's for the earlier reads.
std::optional<Holder> Describe(Scan& scan, Place& place, uint32_t pid, bool detailed, bool keep, bool pinned,
                               Buffer& buffer, bool& beganSince) {
    Holder holder;
    holder.pid = pid;
    holder.detailed = false;
    UniqueFd pidfd;
    if (detailed && (scan.identities || keep)) {
        // Opened before the reads that follow: the stat read last tells whether it is theirs.
        pidfd = pinned ? PidfdOfDirectory(place.at(), pid) : OpenPidfd(pid);
        if (!pidfd.valid() && !NoteErrno(scan)) return std::nullopt;
    }
    if (detailed && !Note(scan, ReadDetails(place, holder, buffer))) return std::nullopt;
    if (!scan.privileged) {
        struct statx sx {};
        if (::statx(place.at(), place(""), AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_UID, &sx) == 0)
            holder.ownerUid = sx.stx_uid;
    }
    // Of a holder that no report lists the count is all that is needed (and the owner); where it
    // is listed after all, CompleteDetails reads the rest.
    if (!detailed && !pinned && scan.root.live) {
        holder.described = false;
        return holder;
    }
    ProcStat stat;
    if (!ReadStat(scan, place, buffer, stat)) return std::nullopt;
    if ((stat.flags & PfKthread) || (scan.later && (stat.flags & PfExiting))) return std::nullopt;
    DescribeHolder(scan.root, stat, holder);
    beganSince = !pinned && scan.root.live && stat.startTicks >= scan.startTick;
    if (beganSince || !pidfd.valid()) return holder;
    if (scan.identities) {
        holder.identity = PidfdIdentity(pidfd.get());
        if (holder.identity == 0 && !NoteErrno(scan)) return std::nullopt;
    }
    if (keep) holder.pidfd = std::make_shared<const ProcessRef>(std::move(pidfd), ProcessRef::Kind::Pidfd, pid);
    return holder;
}

// The process `pid` of the root, if it holds one of the files. Read by its pid where it began
// before the scan did; else (and in the later passes, whose processes are all new, and with
// `throughDirectory`) through its directory, which names that one process for as long as it lives.
std::optional<Holder> ScanOne(Scan& scan, uint32_t pid, Buffer& buffer, bool throughDirectory = false) {
    char name[16];
    *std::to_chars(name, name + sizeof name - 1, pid).ptr = '\0';
    UniqueFd directory;
    if ((scan.later || throughDirectory) && scan.root.live) {
        directory.reset(OpenDirectory(scan.rootFd, name));
        if (!directory.valid()) {
            NoteErrno(scan);
            return std::nullopt;
        }
    }
    Place byPid(scan.rootFd, pid);
    std::optional<Place> pinned;
    if (directory.valid()) pinned.emplace(directory.get());
    std::optional<size_t> order;
    for (;;) {
        Place& place = pinned ? *pinned : byPid;
        if (!Holds(scan, place, pid, buffer) || !Note(scan, 0)) return std::nullopt;
        // The processes are handed out by ascending pid, so the first holders found are nearly
        // all of those a report lists; CompleteDetails reads the few others that it lists.
        if (!order) order = scan.found.fetch_add(1, std::memory_order_relaxed);
        bool beganSince = false;
        std::optional<Holder> holder = Describe(scan, place, pid, *order < scan.root.detailedHolders,
                                                *order < scan.keptPidfds, pinned.has_value(), buffer, beganSince);
        if (!holder || !beganSince) return holder;
        directory.reset(OpenDirectory(scan.rootFd, name));
        if (!directory.valid()) {
            NoteErrno(scan);
            return std::nullopt;
        }
        pinned.emplace(directory.get());
    }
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

// The pids of a /proc listing, in the order listed, handed out to the workers while the listing
// grows: the scan does not wait for the whole of it. In pieces of a fixed size, made as they are
// needed: a few bytes for each process, and never moved while a worker reads them.
class Pids {
public:
    // Only the thread that lists calls Add and Publish.
    bool Add(uint32_t pid) {
        const size_t at = size_;
        if (at / PieceSize >= pieces_.size()) return false;
        std::unique_ptr<uint32_t[]>& piece = pieces_[at / PieceSize];
        if (!piece) piece.reset(new uint32_t[PieceSize]);
        piece[at % PieceSize] = pid;
        size_ = at + 1;
        return true;
    }
    void Publish(bool complete) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            published_.store(size_, std::memory_order_release);
            complete_ = complete;
        }
        more_.notify_all();
    }
    // A place in the listing for the caller to scan, each handed out once, in order.
    size_t Claim() { return next_.fetch_add(1, std::memory_order_relaxed); }
    // The pid at the place `k`, waiting for the listing to come that far; false where it ended
    // before it.
    bool Take(size_t k, uint32_t& pid) {
        if (k >= published_.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(mutex_);
            more_.wait(lock, [&] { return complete_ || k < published_.load(std::memory_order_relaxed); });
            if (k >= published_.load(std::memory_order_relaxed)) return false;
        }
        pid = At(k);
        return true;
    }
    // Once the listing is complete, or by the thread that lists.
    size_t size() const { return size_; }
    uint32_t At(size_t i) const { return pieces_[i / PieceSize][i % PieceSize]; }

private:
    static constexpr size_t PieceSize = 4096;
    // Room for as many pids as the kernel can give (PID_MAX_LIMIT, 4194304).
    std::array<std::unique_ptr<uint32_t[]>, 1024> pieces_;
    size_t size_ = 0;
    std::atomic<size_t> published_{0};
    std::atomic<size_t> next_{0};
    bool complete_ = false;
    std::mutex mutex_;
    std::condition_variable more_;
};

// Lists the processes of the root directory `root` into `out`, which is complete when this
// returns; answers the errno of a read that failed (0: none). A live /proc lists them by ascending
// pid, and each piece read is published at once: `started` is called after the first, with the
// count so far, a guess at the whole (all of them where that read left room). A tree of another
// kind is listed whole and sorted first: the holders found first are then the ones listed first.
template <class Started>
int ListProcesses(int root, bool live, Pids& out, const Started& started) {
    constexpr size_t FirstRead = 16384, LaterRead = 65536, Room = 512;
    std::unique_ptr<char[]> buffer(new char[LaterRead]);
    std::vector<uint32_t> unsorted;
    int error = 0;
    bool told = false;
    for (size_t size = FirstRead;; size = LaterRead) {
        const ssize_t n = RetryAfterSignal([&] { return ::getdents64(root, buffer.get(), size); });
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + offset);
            offset += e->d_reclen;
            uint32_t pid = 0;
            if (!ParsePid(e->d_name, pid)) continue;
            if (!live)
                unsorted.push_back(pid);
            else if (!out.Add(pid))
                break;
        }
        if (live) {
            out.Publish(false);
            if (!told) started(static_cast<size_t>(n) + Room <= size ? out.size() : SIZE_MAX);
            told = true;
        }
    }
    if (!live) {
        std::sort(unsorted.begin(), unsorted.end());
        for (const uint32_t pid : unsorted) out.Add(pid);
    }
    out.Publish(true);
    if (!told) started(out.size());
    return error;
}

// Scans the processes that `list` lists into `pids` (it answers the errno of a listing that
// failed), with `requested` workers (0: as many as the count of processes makes useful; fewer
// where no more threads can be had), and answers what each of them found. With kept pidfds, this
// process is read first, before the workers start: the pidfds are descriptors of its own, and its
// entry would list every one of them; else each worker has a descriptor table of its own, so that
// their many opens and closes never wait for each other's. Memory running out in a worker is
// thrown here.
template <class List>
std::vector<std::vector<Holder>> RunWorkers(Scan& scan, unsigned requested, Pids& pids, const List& list,
                                            int& listFailure) {
    const uint32_t self = scan.ownNumbers ? static_cast<uint32_t>(::getpid()) : 0;
    const bool selfFirst = scan.keptPidfds > 0;
    auto work = [&](std::vector<Holder>& found, std::exception_ptr& failure) {
        try {
            Buffer buffer;
            uint32_t pid = 0;
            for (size_t k = pids.Claim(); pids.Take(k, pid) && scan.failure.load(std::memory_order_relaxed) == 0;
                 k = pids.Claim()) {
                if (selfFirst && pid == self) continue;
                std::optional<Holder> h = ScanOne(scan, pid, buffer);
                if (h) found.push_back(std::move(*h));
            }
        } catch (...) {
            failure = std::current_exception();  // memory exhaustion, handed to the caller
        }
    };
    // The workers allocate little (the holders they find); an arena of their own each would
    // keep its pages for the rest of the run. Set before each scan with workers: setting it
    // again changes nothing.
    if (requested != 1) ::mallopt(M_ARENA_MAX, 1);
    std::vector<std::vector<Holder>> found(1);
    std::vector<std::exception_ptr> failures(1);
    if (selfFirst) {
        Buffer buffer;
        std::optional<Holder> h = ScanOne(scan, self, buffer);
        if (h) found[0].push_back(std::move(*h));
    }
    std::vector<std::thread> workers;
    const auto start = [&](size_t listed) {
        const unsigned count = WorkerCount(requested, listed);
        found.resize(count);
        failures.resize(count);
        workers.reserve(count);
        for (unsigned i = 1; i < count; ++i) {
            try {
                workers.emplace_back([&, i] {
                    // A table of its own, copied from the process's (a failure leaves it sharing).
                    if (!selfFirst) ::unshare(CLONE_FILES);
                    work(found[i], failures[i]);
                });
            } catch (const std::system_error&) {
                break;  // fewer threads: the ones running take over the rest
            }
        }
    };
    try {
        listFailure = list(start);
    } catch (...) {
        pids.Publish(true);  // the workers take what was listed, and end
        for (std::thread& t : workers) t.join();
        throw;
    }
    work(found[0], failures[0]);
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    return found;
}

// The workers' finds in one list, by pid. Each worker's are by pid already (the pids are handed
// out in ascending order), so they are merged: each holder is looked at and moved once.
std::vector<Holder> Merged(std::vector<std::vector<Holder>>& found) {
    const auto byPid = [](const Holder& a, const Holder& b) { return a.pid < b.pid; };
    size_t total = 0;
    for (auto& part : found) {
        total += part.size();
        if (!std::is_sorted(part.begin(), part.end(), byPid)) std::sort(part.begin(), part.end(), byPid);
    }
    std::vector<Holder> holders;
    holders.reserve(total);
    std::vector<size_t> next(found.size(), 0);
    while (holders.size() < total) {
        size_t lowest = found.size();
        for (size_t k = 0; k < found.size(); ++k)
            if (next[k] < found[k].size() &&
                (lowest == found.size() || found[k][next[k]].pid < found[lowest][next[lowest]].pid))
                lowest = k;
        holders.push_back(std::move(found[lowest][next[lowest]++]));
    }
    return holders;
}

// The pid that the kernel gave last in this process's pid namespace; false where it cannot be read.
bool LastPid(const ProcRoot& root, uint64_t& out) {
    std::string text;
    if (!ReadWholeFile(AT_FDCWD, (root.path + "/sys/kernel/ns_last_pid").c_str(), text, 32)) return false;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return ParseDecimal(text, out);
}

bool Listed(const std::vector<uint32_t>& listing, uint32_t pid) {
    return std::binary_search(listing.begin(), listing.end(), pid);
}

// The processes among the pids that the kernel gave after `after` up to `last`, newest first,
// that `seen` does not have. /proc answers for a thread by its number too, though it does not list
// it: a number is a process where its status names it as its own thread group.
std::vector<uint32_t> ProcessesGivenSince(const Scan& scan, uint64_t after, uint64_t last,
                                          const std::vector<uint32_t>& seen) {
    std::vector<uint32_t> out;
    std::string text;
    for (uint64_t pid = last; pid > after; --pid) {
        const std::string name = std::to_string(pid);
        if (Listed(seen, static_cast<uint32_t>(pid)) ||
            !ReadWholeFile(scan.rootFd, (name + "/status").c_str(), text, 512))
            continue;
        uint32_t group = 0;
        if (ParseThreadGroup(text, group) && group == pid) out.push_back(static_cast<uint32_t>(pid));
    }
    return out;
}

// The processes of a new listing of the root, by ascending pid; false (noted) where it fails.
bool ListAgain(Scan& scan, std::vector<uint32_t>& out) {
    Dir again(OpenDirectory(AT_FDCWD, scan.root.path.c_str()));
    if (!again.valid()) {
        NoteErrno(scan);
        return false;
    }
    while (const char* name = again.Next()) {
        uint32_t pid = 0;
        if (ParsePid(name, pid)) out.push_back(pid);
    }
    if (!Note(scan, again.error())) return false;
    std::sort(out.begin(), out.end());
    return true;
}

// Passes over the processes that began while the scan ran, which its listing did not have: a
// holder that hands the file on to a new child and exits is always newer than the listing. Each
// pass takes the processes that appeared during the one before, newest first (one that hands the
// file on at once is there only for a moment), for as long as new ones appear, within a bound of
// passes and of processes read in each. It looks at executables and descriptors only, and for no
// longer than `limitMs` (what the first pass took), past which a pass reads its newest process
// only: a newborn process is often busy making its memory, which a read of its maps waits for, and
// a machine that starts processes all the time would otherwise make every scan wait for them. Where
// the pid that the kernel gave last is known (`lastPidBefore`, read before the listing), the
// numbers given since are looked at one by one, and an unchanged one says that no process began;
// elsewhere, where the numbers wrapped round, and where they are too many, /proc is listed again.
void ScanLaterProcesses(Scan& scan, std::vector<uint32_t> seen, const uint64_t* lastPidBefore, int64_t limitMs,
                        std::vector<Holder>& found) {
    constexpr int MaxLaterPasses = 8;
    constexpr uint64_t MaxNumbersPerPass = 1024;  // more: /proc is listed again
    constexpr size_t MaxProcessesPerPass = 256;
    const int64_t deadline = NowMs() + limitMs;
    uint64_t last = lastPidBefore ? *lastPidBefore : 0;
    scan.later = true;
    Buffer buffer;
    for (int pass = 0; pass < MaxLaterPasses && scan.failure.load() == 0; ++pass) {
        uint64_t now = 0;
        const bool known = lastPidBefore && LastPid(scan.root, now);
        if (known && now == last) return;
        std::vector<uint32_t> newer;
        if (known && now > last && now - last <= MaxNumbersPerPass) {
            newer = ProcessesGivenSince(scan, last, now, seen);
            // Seen from here on: a pass that lists /proc again must not read them a second time.
            const size_t before = seen.size();
            seen.insert(seen.end(), newer.begin(), newer.end());
            std::sort(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
            std::inplace_merge(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        } else {
            std::vector<uint32_t> listing;
            if (!ListAgain(scan, listing)) return;
            for (size_t i = listing.size(); i-- > 0;)
                if (!Listed(seen, listing[i])) newer.push_back(listing[i]);
            seen = std::move(listing);
        }
        last = now;
        if (newer.empty()) return;
        // The newest of each pass is read whatever the time; the others while there is time.
        for (size_t i = 0; i < std::min(newer.size(), MaxProcessesPerPass); ++i) {
            if ((i > 0 && NowMs() > deadline) || scan.failure.load() != 0) break;
            std::optional<Holder> h = ScanOne(scan, newer[i], buffer);
            if (h) found.push_back(std::move(*h));
        }
    }
}

// The clock tick since boot (as /proc/PID/stat counts a start) at which this is called, rounded
// down: a process with an earlier start began before it.
uint64_t BootTick(uint64_t ticksPerSecond) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    const uint64_t tick = ns / (1000000000u / std::max<uint64_t>(1, ticksPerSecond));
    // Where a tick is no whole number of nanoseconds, a tick earlier is the safe side.
    return 1000000000u % std::max<uint64_t>(1, ticksPerSecond) == 0 ? tick : tick - (tick > 0);
}

// A scan of `root` (open at `rootFd`) for `files`, before it has begun.
Scan ScanOf(const ProcRoot& root, int rootFd, const std::vector<FileId>& files) {
    // Where /proc numbers another pid namespace's processes, kcmp and pidfd_open would name
    // other ones.
    const bool ownNumbers = root.live && LiveNumbersAreOurs();
    return Scan{root, rootFd, files, {root.live && root.queryMaps}, ownNumbers,
                ownNumbers && PidfsDevice().has_value(), root.live && ::geteuid() == 0};
}

}  // namespace

int FindHolders(const ProcRoot& root, const std::vector<FileId>& files, std::vector<Holder>& holders,
                unsigned threads) {
    holders.clear();
    if (files.empty()) return 0;
    // Read before the listing, where the pids are this process's own (as ScanOf decides).
    const bool ownNumbers = root.live && LiveNumbersAreOurs();
    uint64_t lastPid = 0;
    const bool lastPidKnown = ownNumbers && LastPid(root, lastPid);
    const UniqueFd rootFd(OpenDirectory(AT_FDCWD, root.path.c_str()));
    if (!rootFd.valid()) return IsShortage(errno) ? errno : 0;
    Scan scan = ScanOf(root, rootFd.get(), files);
    if (root.live) scan.startTick = BootTick(root.ticksPerSecond);
    if (scan.ownNumbers && root.keepPidfds)
        scan.keptPidfds = RoomForKeptPidfds(WorkerCount(threads, SIZE_MAX), root.detailedHolders);
    const int64_t start = NowMs();
    Pids pids;
    int listFailure = 0;
    std::vector<std::vector<Holder>> found = RunWorkers(scan, threads, pids, [&](const auto& started) {
        return ListProcesses(rootFd.get(), root.live, pids, started);
    }, listFailure);
    if (IsShortage(listFailure)) Note(scan, listFailure);
    // The later passes take the first one's time at most, and a millisecond at least.
    const int64_t limitMs = std::max<int64_t>(1, NowMs() - start);
    if (scan.failure.load() == 0) {
        std::vector<uint32_t> seen;
        seen.reserve(pids.size());
        for (size_t i = 0; i < pids.size(); ++i) seen.push_back(pids.At(i));
        if (!std::is_sorted(seen.begin(), seen.end())) std::sort(seen.begin(), seen.end());
        found.emplace_back();
        ScanLaterProcesses(scan, std::move(seen), lastPidKnown ? &lastPid : nullptr, limitMs, found.back());
    }
    if (const int error = scan.failure.load()) return error;
    holders = Merged(found);
    return 0;
}

int CompleteDetails(const ProcRoot& root, const std::vector<FileId>& files, std::vector<Holder>& holders,
                    size_t count, size_t& dropped) {
    dropped = 0;
    ProcRoot each = root;
    each.detailedHolders = SIZE_MAX;
    UniqueFd rootFd;
    std::unique_ptr<Scan> scan;
    Buffer buffer;
    for (size_t i = 0; i < std::min(count, holders.size()); ++i) {
        Holder& h = holders[i];
        if (h.detailed) continue;
        if (!h.described) {
            if (!scan) {
                rootFd.reset(OpenDirectory(AT_FDCWD, root.path.c_str()));
                if (!rootFd.valid()) return IsShortage(errno) ? errno : 0;
                scan.reset(new Scan(ScanOf(each, rootFd.get(), files)));
            }
            std::optional<Holder> now = ScanOne(*scan, h.pid, buffer, true);
            if (const int failure = scan->failure.load()) return failure;
            if (now) {
                h = std::move(*now);
            } else {
                holders.erase(holders.begin() + static_cast<std::ptrdiff_t>(i--));
                ++dropped;
            }
            continue;
        }
        UniqueFd pidDir;
        std::string_view text;
        ProcStat stat;
        int error = OpenProcessDirectory(root, h.pid, pidDir);
        if (error == 0) error = buffer.ReadRecord(pidDir.get(), "stat", text);
        if (error != 0) {
            if (IsShortage(error)) return error;
            continue;
        }
        // Read through the directory that was checked: the same start time is the same process.
        if (!ParseStat(text, stat) ||
            StartFileTime(root.bootSeconds, stat.startTicks, root.ticksPerSecond) != h.startTime)
            continue;
        Holder read;
        read.pid = h.pid;
        Place place(pidDir.get());
        if (const int shortage = ReadDetails(place, read, buffer)) return shortage;
        h.appName = std::move(read.appName);
        h.serviceName = std::move(read.serviceName);
        h.image = std::move(read.image);
        h.imageKnown = read.imageKnown;
        h.detailed = true;
        DescribeHolder(root, stat, h);
    }
    return 0;
}

}  // namespace platform::linux_layer
