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
    // The errno of the first call that failed for want of resources (descriptors, memory): what
    // it would have read is unknown, so the scan as a whole has failed.
    std::atomic<int> shortage{0};
    // The holders found so far: the root's first `detailedHolders` get their details read, the
    // first `keptPidfds` of those keep their pidfds.
    std::atomic<size_t> found{0};
    size_t keptPidfds = 0;
};

// After a call that failed: where it failed for want of resources, the scan fails. Answers
// whether the scan is still good.
bool Note(Scan& scan, int error) {
    int none = 0;
    if (IsShortage(error)) scan.shortage.compare_exchange_strong(none, error);
    return scan.shortage.load(std::memory_order_relaxed) == 0;
}
bool NoteErrno(Scan& scan) { return Note(scan, errno); }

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
            for (size_t i = next++; i < listing.processes.size() && scan.shortage.load(std::memory_order_relaxed) == 0;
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

}  // namespace

std::vector<Holder> FindHolders(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads,
                                int* shortage) {
    if (shortage) *shortage = 0;
    if (files.empty()) return {};
    Dir listing(OpenDirectory(AT_FDCWD, root.path.c_str()));
    if (!listing.valid()) {
        if (shortage && IsShortage(errno)) *shortage = errno;
        return {};
    }
    Listing listed;
    if (const int error = ListProcesses(listing, listed); IsShortage(error)) {
        if (shortage) *shortage = error;
        return {};
    }
    // Where /proc numbers another pid namespace's processes, kcmp and pidfd_open would name
    // other ones.
    const bool ownNumbers = root.live && LiveNumbersAreOurs();
    Scan scan{root, listing.fd(), files, {root.live && root.queryMaps}, ownNumbers,
              ownNumbers && PidfsDevice().has_value()};
    // This process is read first, before the workers start: the pidfds that the scan keeps are
    // descriptors of its own, and its entry would list every one of them.
    const size_t selfAt = ownNumbers ? PositionOfSelf(listed) : listed.processes.size();
    const unsigned count = WorkerCount(threads, listed.processes.size());
    if (scan.ownNumbers) scan.keptPidfds = RoomForKeptPidfds(count, root.detailedHolders);
    std::vector<std::vector<Holder>> found = RunWorkers(scan, listed, count, selfAt);
    if (const int error = scan.shortage.load()) {
        if (shortage) *shortage = error;
        return {};
    }
    return Merged(found);
}

}  // namespace platform::linux_layer
