// Linux: the /proc scan behind the Restart Manager list and its workers.
#include "platform/linux/proc/scan.h"

#include <fcntl.h>
#include <malloc.h>
#include <linux/kcmp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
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
bool Refused(int pidDir) {
    char link[1];
    return ::readlinkat(pidDir, "exe", link, sizeof link) < 0 && (errno == EACCES || errno == EPERM);
}

// File systems whose files show another device than their mount's (btrfs, each subvolume's;
// overlayfs, the layer's underneath): there the same inode number on another device may still be
// the file.
bool DevicesMayDiffer(std::string_view type) { return type == "btrfs" || type == "overlay"; }

// A descriptor that statx cannot examine (`error`: a user's FUSE mount without allow_other answers
// root EACCES, a seccomp filter refuses statx, a file system answers EIO), told by what the kernel
// keeps of it in fdinfo, without asking its file system: an inode number that is none of the
// files' is another file, and so is one on a mount of another device, unless the mount's file
// system shows its files by other devices than its own; one on a mount of the file's device is
// the file. What is left could be the file, and cannot be told: the scan fails rather than pass
// over it.
Record DescriptorByRecord(Scan& scan, int at, const char* name, int error) {
    const std::string entry = std::string("fdinfo/") + name;
    std::string text;
    if (!ReadWholeFile(at, entry.c_str(), text)) {
        if (IsGone(errno)) return Record::Free;
        // Refused the record as well: the process keeps its descriptors from us (the check that
        // guards them all), as it keeps its other entries.
        if (errno == EACCES || errno == EPERM) return Record::Refused;
        if (Note(scan, errno)) Fail(scan, errno);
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
    if (!ReadWholeFile(at, "mountinfo", text)) {
        if (IsGone(errno)) return Record::Free;
        if (Note(scan, errno)) Fail(scan, errno);
        return Record::Failed;
    }
    if (FindMount(text, record.mountId, mount)) {
        if (Contains(scan.files, {mount.major, mount.minor, record.inode})) return Record::Holds;
        if (!DevicesMayDiffer(mount.type)) return Record::Free;
    }
    Fail(scan, error);
    return Record::Failed;
}

// Any entry of the fd directory under `at` that leads to one of the files (stat follows the
// link to the open file itself, also when its name is gone). A descriptor that cannot be examined
// so never hides the ones after it.
bool DescriptorsHold(Scan& scan, int at) {
    Dir fds(OpenDirectory(at, "fd"));
    if (!fds.valid()) return !NoteErrno(scan);  // refused: the process keeps its descriptors from us
    FileId id;
    while (const char* name = fds.Next()) {
        if (CachedIdOf(fds.fd(), name, id)) {
            if (Contains(scan.files, id)) return true;
            continue;
        }
        const int error = errno;
        if (IsGone(error)) continue;  // closed meanwhile
        if (!Note(scan, error)) return true;  // the scan has failed: the rest of this process need not be read
        const Record record = DescriptorByRecord(scan, at, name, error);
        if (record == Record::Refused) return false;
        if (record != Record::Free) return true;
    }
    return !Note(scan, fds.error());
}

bool MapsHold(Scan& scan, int pidDir, Buffer& buffer) {
    const UniqueFd maps(::openat(pidDir, "maps", O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) return !NoteErrno(scan);
    if (scan.queryMaps.load(std::memory_order_relaxed)) {
        const QueryAnswer answer = QueryMapsHold(pidDir, maps.get(), scan.files);
        if (answer != QueryAnswer::Unsupported) return answer == QueryAnswer::Holds;
        scan.queryMaps.store(false, std::memory_order_relaxed);
    }
    std::string_view text;
    if (!buffer.ReadAll(maps.get(), text)) return !NoteErrno(scan);
    return MapsTextHolds(pidDir, text, scan.files);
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
                (!scan.later && MapsHold(scan, task.get(), buffer)))
                return true;
            memoryChecked = true;
        }
        if (tableRead) continue;
        if (DescriptorsHold(scan, task.get())) return true;
        if (readTable == 0) readTable = tid;
    }
    return !Note(scan, tasks.error());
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
    if ((stat.flags & PfKthread) || (scan.later && (stat.flags & PfExiting))) return std::nullopt;

    FileId exe;
    const bool exeRead = CachedIdOf(pidDir.get(), "exe", exe);
    // The kernel guards the executable, the descriptors and the maps by one and the same check
    // (may this process trace it): refused the first, the rest would be refused one by one. Root
    // passes that check nearly always, so for root the link tells (an executable that it cannot
    // examine, as a program run from a user's FUSE mount, leaves the rest to decide: a running
    // image is mapped, and the maps show it).
    if (!exeRead && errno == EACCES && scan.root.live && (!scan.privileged || Refused(pidDir.get())))
        return std::nullopt;
    if (!exeRead && !NoteErrno(scan)) return std::nullopt;
    // Cheapest first, and the first hit ends it. A main thread that has ended (a zombie while
    // others run) leaves the rest to the other threads' entries.
    const bool leaderGone = stat.state == 'Z';
    const bool holds = (exeRead && Contains(scan.files, exe)) || DescriptorsHold(scan, pidDir.get()) ||
                       (!scan.later && MapsHold(scan, pidDir.get(), buffer)) ||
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

// The processes of a /proc listing by ascending pid, their names side by side in one string: a
// few bytes for each process, not a string each.
struct Listing {
    struct Entry {
        uint32_t pid;
        size_t nameAt;
    };
    std::vector<Entry> processes;
    std::string names;
    const char* NameOf(size_t i) const { return names.c_str() + processes[i].nameAt; }
};

bool ByPid(const Listing::Entry& a, const Listing::Entry& b) { return a.pid < b.pid; }

// Lists the processes of the root directory; answers the errno of a read that failed (0: none).
int ListProcesses(Dir& root, Listing& out) {
    while (const char* name = root.Next()) {
        uint32_t pid = 0;
        if (!ParsePid(name, pid)) continue;
        out.processes.push_back({pid, out.names.size()});
        out.names.append(name).push_back('\0');
    }
    // By ascending pid, as /proc lists them: the holders found first are then the ones listed first.
    if (!std::is_sorted(out.processes.begin(), out.processes.end(), ByPid))
        std::sort(out.processes.begin(), out.processes.end(), ByPid);
    return root.error();
}

// Where this process stands in the listing; the listing's size where it is not in it.
size_t PositionOfSelf(const Listing& listing) {
    const uint32_t self = static_cast<uint32_t>(::getpid());
    const auto it = std::lower_bound(listing.processes.begin(), listing.processes.end(), Listing::Entry{self, 0}, ByPid);
    return it != listing.processes.end() && it->pid == self ? static_cast<size_t>(it - listing.processes.begin())
                                                              : listing.processes.size();
}

// Scans the listing with `count` workers (fewer where no more threads can be had), the process at
// `selfAt` alone before they start, and answers what each of them found. Memory running out in a
// worker is thrown here.
std::vector<std::vector<Holder>> RunWorkers(Scan& scan, const Listing& listing, unsigned count, size_t selfAt) {
    std::atomic<size_t> next{0};
    auto work = [&](std::vector<Holder>& found, std::exception_ptr& failure) {
        try {
            Buffer buffer;
            for (size_t i = next++; i < listing.processes.size() && scan.failure.load(std::memory_order_relaxed) == 0;
                 i = next++) {
                if (i == selfAt) continue;
                std::optional<Holder> h = ScanOne(scan, listing.processes[i].pid, listing.NameOf(i), buffer);
                if (h) found.push_back(std::move(*h));
            }
        } catch (...) {
            failure = std::current_exception();  // memory exhaustion, handed to the caller
        }
    };
    // The workers allocate little (the holders they find); an arena of their own each would
    // keep its pages for the rest of the run. Set before each scan with workers: setting it
    // again changes nothing.
    if (count > 1) ::mallopt(M_ARENA_MAX, 1);
    std::vector<std::vector<Holder>> found(count);
    std::vector<std::exception_ptr> failures(count);
    if (selfAt < listing.processes.size()) {
        Buffer buffer;
        std::optional<Holder> h = ScanOne(scan, listing.processes[selfAt].pid, listing.NameOf(selfAt), buffer);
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
    return found;
}

// The workers' finds in one list, by pid.
std::vector<Holder> Merged(std::vector<std::vector<Holder>>& found) {
    std::vector<Holder> holders;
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

// The pid that the kernel gave last in this process's pid namespace; false where it cannot be read.
bool LastPid(const ProcRoot& root, uint64_t& out) {
    std::string text;
    if (!ReadWholeFile(AT_FDCWD, (root.path + "/sys/kernel/ns_last_pid").c_str(), text, 32)) return false;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return ParseDecimal(text, out);
}

bool Listed(const Listing& listing, uint32_t pid) {
    const auto it = std::lower_bound(listing.processes.begin(), listing.processes.end(), Listing::Entry{pid, 0}, ByPid);
    return it != listing.processes.end() && it->pid == pid;
}

void Add(Listing& out, uint32_t pid, const char* name) {
    out.processes.push_back({pid, out.names.size()});
    out.names.append(name).push_back('\0');
}

// The processes among the pids that the kernel gave after `after` up to `last`, newest first,
// that `seen` does not have; `budget` numbers at most, the newest, each taken from it. /proc
// answers for a thread by its number too, though it does not list it: a number is a process where
// its status names it as its own thread group.
Listing ProcessesGivenSince(const Scan& scan, uint64_t after, uint64_t last, const Listing& seen, uint64_t& budget) {
    Listing out;
    std::string text;
    for (uint64_t pid = last; pid > after && budget > 0; --pid, --budget) {
        const std::string name = std::to_string(pid);
        if (Listed(seen, static_cast<uint32_t>(pid)) ||
            !ReadWholeFile(scan.rootFd, (name + "/status").c_str(), text, 512))
            continue;
        uint32_t group = 0;
        if (ParseThreadGroup(text, group) && group == pid) Add(out, static_cast<uint32_t>(pid), name.c_str());
    }
    return out;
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
void ScanLaterProcesses(Scan& scan, Listing seen, const uint64_t* lastPidBefore, int64_t limitMs,
                        std::vector<std::vector<Holder>>& found) {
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
        Listing newer;
        if (known && now > last && now - last <= MaxNumbersPerPass) {
            uint64_t numbers = MaxNumbersPerPass;
            newer = ProcessesGivenSince(scan, last, now, seen, numbers);
        } else {
            Dir again(OpenDirectory(AT_FDCWD, scan.root.path.c_str()));
            if (!again.valid()) return (void)NoteErrno(scan);
            Listing listing;
            if (const int error = ListProcesses(again, listing); IsShortage(error)) return (void)Note(scan, error);
            for (size_t i = listing.processes.size(); i-- > 0;)
                if (!Listed(seen, listing.processes[i].pid)) Add(newer, listing.processes[i].pid, listing.NameOf(i));
            seen = std::move(listing);
        }
        last = now;
        if (newer.processes.empty()) return;
        // The newest of each pass is read whatever the time; the others while there is time.
        for (size_t i = 0; i < std::min(newer.processes.size(), MaxProcessesPerPass); ++i) {
            if ((i > 0 && NowMs() > deadline) || scan.failure.load() != 0) break;
            std::optional<Holder> h = ScanOne(scan, newer.processes[i].pid, newer.NameOf(i), buffer);
            if (h) found[0].push_back(std::move(*h));
        }
    }
}

}  // namespace

std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads,
                                int* failure) {
    if (failure) *failure = 0;
    if (files.empty()) return {};
    // Where /proc numbers another pid namespace's processes, kcmp and pidfd_open would name
    // other ones.
    const bool ownNumbers = root.live && LiveNumbersAreOurs();
    uint64_t lastPid = 0;
    const bool lastPidKnown = ownNumbers && LastPid(root, lastPid);
    Dir listing(OpenDirectory(AT_FDCWD, root.path.c_str()));
    if (!listing.valid()) {
        if (failure && IsShortage(errno)) *failure = errno;
        return {};
    }
    Listing listed;
    if (const int error = ListProcesses(listing, listed); IsShortage(error)) {
        if (failure) *failure = error;
        return {};
    }
    Scan scan{root, listing.fd(), files, {root.live && root.queryMaps}, ownNumbers,
              ownNumbers && PidfsDevice().has_value(), root.live && ::geteuid() == 0};
    // This process is read first, before the workers start: the pidfds that the scan keeps are
    // descriptors of its own, and its entry would list every one of them.
    const size_t selfAt = ownNumbers ? PositionOfSelf(listed) : listed.processes.size();
    const unsigned count = WorkerCount(threads, listed.processes.size());
    if (scan.ownNumbers && root.keepPidfds) scan.keptPidfds = RoomForKeptPidfds(count, root.detailedHolders);
    const int64_t start = NowMs();
    std::vector<std::vector<Holder>> found = RunWorkers(scan, listed, count, selfAt);
    // The later passes take the first one's time at most, and a millisecond at least.
    const int64_t limitMs = std::max<int64_t>(1, NowMs() - start);
    ScanLaterProcesses(scan, std::move(listed), lastPidKnown ? &lastPid : nullptr, limitMs, found);
    if (const int error = scan.failure.load()) {
        if (failure) *failure = error;
        return {};
    }
    return Merged(found);
}

}  // namespace platform::linux_layer
