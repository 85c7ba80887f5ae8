// Linux: the floor that bench/lock_query measures the control against. It does the work that the
// control's answer needs and nothing more: no system call that the answer can do without.
//
// The scan: every process whose executable, open descriptors (those of each thread with a table
// of its own too) or memory maps are the file (same device and inode), on as many threads as the
// control takes. A mapping shown under another device number is decided by what it maps
// (/proc/PID/map_files, else the name as the holder sees it); a descriptor that refuses to be
// examined is asked about through its fdinfo and never hides the rest of the process; processes
// that appeared while the scan ran get a second, short pass. The scan starts on the first part
// of the /proc listing. No /proc/PID directory is opened: each entry is reached by its path under
// /proc; a process's stat is read only for a holder; descriptors are looked at by number where
// the table allows, with no listing.
//
// For each holder that a report lists (the 4096 with the lowest pids) what the report shows of
// it: its start time, name and type (stat, command line, cgroup) and its executable, and one
// pidfd, closed right after. Nothing is kept open past its use.
//
// It prints the pids that hold the file, one a line; a look-up that failed with no other way to
// ask leaves the answer unknown, and it exits 1. --scan-only leaves out the per-holder part.
//
//     plain_scan [--threads N] [--scan-only] FILE
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Id {
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
    bool operator==(const Id& o) const { return major == o.major && minor == o.minor && inode == o.inode; }
};

constexpr size_t Listed = 4096;           // the most holders a report lists
constexpr uint32_t Critical = 1000, Service = 3, Console = 5, Application = 0;
constexpr std::string_view Deleted = " (deleted)";

Id g_target;
uint64_t g_targetMount = 0;  // its mount id, 0 when unknown
int g_proc = -1;             // /proc
std::atomic<bool> g_query{true};
bool g_details = true;
// Nothing that starts after this tick of the boot clock was there when the scan began.
uint64_t g_scanTick = 0;
uint64_t g_bootFileTime = 0;  // the boot, as a FILETIME
long g_ticksPerSecond = 100;
// The errno of a look-up that failed where no other way of asking was left: the answer is unknown.
std::atomic<int> g_failed{0};
// Holders given their details so far: the scan hands out processes by ascending pid, so the
// first ones found are nearly always the listed ones; the few listed that were found later
// are read at the end.
std::atomic<size_t> g_detailed{0};

void Fail(int error) {
    int none = 0;
    g_failed.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// A process's or a thread's path under /proc ("1234/" or "1234/task/1240/"), with an entry's
// name appended in place.
class Path {
public:
    explicit Path(std::string_view pid, std::string_view tid = {}) {
        Add(pid);
        Add("/");
        if (!tid.empty()) {
            Add("task/");
            Add(tid);
            Add("/");
        }
        base_ = size_;
    }
    const char* operator()(std::string_view rest) {
        size_ = base_;
        Add(rest);
        text_[size_] = '\0';
        return text_;
    }

private:
    void Add(std::string_view s) {
        const size_t n = std::min(s.size(), sizeof text_ - 1 - size_);
        std::memcpy(text_ + size_, s.data(), n);
        size_ += n;
    }
    char text_[96];
    size_t size_ = 0, base_ = 0;
};

bool IdAt(int at, const char* name, Id& out) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) return false;
    out = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
    return true;
}

bool Gone(int error) { return error == ENOENT || error == ESRCH; }

// The threads of a process: /proc/PID/task counts two links and one for each thread. 0 when gone.
long Threads(Path& p) {
    struct statx sx {};
    if (::statx(g_proc, p("task"), AT_STATX_DONT_SYNC, STATX_NLINK, &sx) != 0) return 0;
    return static_cast<long>(sx.stx_nlink) - 2;
}

// A worker's buffer for what it reads; it only grows.
struct Buffer {
    std::string bytes = std::string(4096, '\0');
};

// Reads `path` under /proc into the buffer. /proc gives its records whole: a read that leaves
// room in the buffer has read to the end, and no read to a 0-byte answer follows. With
// `firstEntry`, reading ends at the first NUL (the program name of a command line).
bool Read(const char* path, Buffer& buffer, std::string_view& out, bool firstEntry = false) {
    const int fd = ::openat(g_proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string& b = buffer.bytes;
    size_t used = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, &b[used], b.size() - used);
        if (n < 0) ok = false;
        if (n <= 0) break;
        const bool done = static_cast<size_t>(n) < b.size() - used ||
                          (firstEntry && std::memchr(&b[used], '\0', static_cast<size_t>(n)) != nullptr);
        used += static_cast<size_t>(n);
        if (done) break;
        b.resize(b.size() * 2);
    }
    ::close(fd);
    out = std::string_view(b.data(), used);
    return ok;
}

// Calls f(name) for each entry of the directory fd until it answers true. A /proc directory
// fills the buffer as far as its entries fit: where a read leaves room for the largest entry,
// the listing is complete.
// With `oneRead`, it reads once, and tells whether that was the end.
template <class F>
bool EachEntry(int fd, char* buffer, size_t size, F f, bool* oneRead = nullptr) {
    constexpr size_t LargestEntry = (offsetof(struct dirent64, d_name) + 256 + 7) & ~size_t{7};
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, size);
        if (n < 0 && !Gone(errno)) Fail(errno);
        const bool end = n <= 0 || size - static_cast<size_t>(n) >= LargestEntry;
        if (oneRead) *oneRead = end;
        if (n <= 0) return false;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + off);
            off += e->d_reclen;
            if (e->d_name[0] != '.' && f(e->d_name)) return true;
        }
        if (end || oneRead) return false;
    }
}

uint64_t Number(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + uint64_t(text[at] - '0');
    return value;
}

// The number after the line that starts with `key`; 0 when there is none.
uint64_t Field(std::string_view text, std::string_view key) {
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.substr(at, key.size()) == key) return Number(text, at + key.size());
        if (text.find('\n', at) == std::string_view::npos) break;
    }
    return 0;
}

// A descriptor that refused to be examined (a user's FUSE mount refuses root): its fdinfo tells
// the inode and the mount it was opened on, and the holder's own mount table the device of that
// mount. A refused fdinfo is the process keeping every descriptor from us (the same check guards
// them all).
enum class Answer { No, Holds, Refused };

Answer RefusedDescriptorHolds(Path& p, const char* fd, Buffer& buffer) {
    std::string name = "fdinfo/";
    name += fd;
    std::string_view text;
    if (!Read(p(name), buffer, text)) {
        if (errno == EACCES || errno == EPERM) return Answer::Refused;
        if (!Gone(errno)) Fail(errno);
        return Answer::No;
    }
    if (Field(text, "ino:") != g_target.inode) return Answer::No;
    const uint64_t mount = Field(text, "mnt_id:");
    if (mount == g_targetMount) return Answer::Holds;
    if (!Read(p("mountinfo"), buffer, text)) {
        if (!Gone(errno)) Fail(errno);
        return Answer::No;
    }
    // "36 35 98:0 /mnt1 ...": the mount's id, its parent's, and its device.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (Number(text, at) == mount) {
            const size_t device = text.find(' ', text.find(' ', at) + 1) + 1;
            const size_t colon = text.find(':', device);
            return Number(text, device) == g_target.major && Number(text, colon + 1) == g_target.minor ? Answer::Holds
                                                                                                        : Answer::No;
        }
        if (text.find('\n', at) == std::string_view::npos) break;
    }
    return Answer::No;
}

Answer DescriptorsHold(Path& p, Buffer& scratch) {
    const int fds = ::openat(g_proc, p("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        // Gone, or (not root) another user's process that keeps every descriptor from us.
        if (errno == EACCES) return Answer::Refused;
        if (!Gone(errno)) Fail(errno);
        return Answer::No;
    }
    Answer answer = Answer::No;
    // Whether the descriptor `name` is the file, or one that refuses to be examined is; false
    // where it was closed meanwhile.
    auto look = [&](const char* name) {
        Id id;
        if (IdAt(fds, name, id)) {
            answer = id == g_target ? Answer::Holds : Answer::No;
        } else if (Gone(errno)) {
            return false;
        } else {
            answer = RefusedDescriptorHolds(p, name, scratch);
        }
        return true;
    };
    // The directory's size is the number of open descriptors (Linux 6.2 on): they are looked at
    // by number, from 0 on, with no listing, whose every entry costs a look-up of its own in the
    // kernel. At the first gap the table is listed, and read on from where the numbers stopped.
    constexpr unsigned MaxGaps = 1;
    struct statx sx {};
    uint64_t left = ::statx(fds, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &sx) == 0 ? sx.stx_size : 0;
    unsigned next = 0, gaps = 0;
    for (char name[16]; left > 0 && gaps < MaxGaps && answer == Answer::No; ++next) {
        std::snprintf(name, sizeof name, "%u", next);
        if (look(name))
            --left;
        else
            ++gaps;
    }
    if (answer == Answer::No && (left > 0 || next == 0)) {
        alignas(struct dirent64) char buffer[8192];
        EachEntry(fds, buffer, sizeof buffer, [&](const char* name) {
            return std::strtoul(name, nullptr, 10) >= next && look(name) && answer != Answer::No;
        });
    }
    ::close(fds);
    return answer;
}

// A mapping with the file's inode on another device number (overlayfs, btrfs show a mapping by
// the device underneath): what it maps decides, else the name as the holder sees it.
bool OtherDeviceHolds(Path& p, uint64_t start, uint64_t end, std::string_view name) {
    char range[48];
    std::snprintf(range, sizeof range, "map_files/%" PRIx64 "-%" PRIx64, start, end);
    Id id;
    if (IdAt(g_proc, p(range), id)) return id == g_target;
    if (errno == ENOENT || name.empty() || name[0] != '/' ||
        (name.size() >= Deleted.size() && name.substr(name.size() - Deleted.size()) == Deleted))
        return false;
    std::string seen = p("root");
    seen.append(name);
    return IdAt(g_proc, seen.c_str(), id) && id == g_target;
}

struct Query {  // the kernel's struct procmap_query (Linux 6.11)
    uint64_t size, flags, addr, start, end, vmaFlags, pageSize, offset, inode;
    uint32_t major, minor, nameSize, buildIdSize;
    uint64_t nameAddr, buildIdAddr;
};
constexpr unsigned long QueryRequest = _IOWR('f', 17, Query);
constexpr uint64_t CoveringOrNextFileBacked = 0x30;

bool MapsText(int fd, Path& p, Buffer& buffer) {
    std::string& b = buffer.bytes;
    size_t used = 0;
    for (ssize_t n; (n = ::read(fd, &b[used], b.size() - used)) > 0;) {
        used += static_cast<size_t>(n);
        if (used == b.size()) b.resize(b.size() * 2);
    }
    const std::string_view text(b.data(), used);
    char number[32];
    std::snprintf(number, sizeof number, " %" PRIu64 " ", g_target.inode);
    const std::string_view needle(number);
    for (size_t at = 0; (at = text.find(needle, at)) != std::string_view::npos; ++at) {
        const size_t line = text.rfind('\n', at) + 1;
        const size_t eol = std::min(text.find('\n', at), text.size());
        // "start-end perms offset major:minor inode   name"
        const std::string fields(text.substr(line, eol - line));
        unsigned long long start, end, offset, inode;
        unsigned major, minor;
        char perms[8];
        int name = 0;
        if (std::sscanf(fields.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset, &major,
                        &minor, &inode, &name) != 7 ||
            inode != g_target.inode)
            continue;
        if (major == g_target.major && minor == g_target.minor) return true;
        if (OtherDeviceHolds(p, start, end, std::string_view(fields).substr(static_cast<size_t>(name)))) return true;
    }
    return false;
}

bool MapsHold(Path& p, Buffer& scratch) {
    const int fd = ::openat(g_proc, p("maps"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!Gone(errno) && errno != EACCES) Fail(errno);
        return false;
    }
    bool holds = false, answered = false;
    if (g_query.load(std::memory_order_relaxed)) {
        answered = true;
        for (uint64_t address = 0;;) {
            Query q{};
            q.size = sizeof q;
            q.flags = CoveringOrNextFileBacked;
            q.addr = address;
            if (::ioctl(fd, QueryRequest, &q) != 0) {
                if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) {
                    g_query = false;
                    answered = false;
                }
                break;  // ENOENT: no mapping from here on
            }
            if (q.inode == g_target.inode) {
                if (q.major == g_target.major && q.minor == g_target.minor) {
                    holds = true;
                    break;
                }
                char name[4096];
                Query named = q;
                named.addr = q.start;
                named.nameSize = sizeof name;
                named.nameAddr = reinterpret_cast<uintptr_t>(name);
                const bool hasName = ::ioctl(fd, QueryRequest, &named) == 0 && named.nameSize > 0;
                if (OtherDeviceHolds(p, q.start, q.end, hasName ? std::string_view(name, named.nameSize - 1) : "")) {
                    holds = true;
                    break;
                }
            }
            address = q.end;
        }
    }
    if (!answered) holds = MapsText(fd, p, scratch);
    ::close(fd);
    return holds;
}

bool SameTable(uint32_t a, uint32_t b) {
    return ::syscall(SYS_kcmp, static_cast<pid_t>(a), static_cast<pid_t>(b), KCMP_FILES, 0, 0) == 0;
}

// The executable and maps through a live thread where the main thread has ended, and the tables
// of threads that have their own. `live` gets the thread whose entries were read for the memory.
bool OtherThreadsHold(std::string_view pidName, uint32_t pid, bool leaderGone, uint32_t& live,
                      Buffer& scratch) {
    Path p(pidName);
    const int tasks = ::openat(g_proc, p("task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return false;
    bool memoryChecked = !leaderGone;
    uint32_t readTable = leaderGone ? 0 : pid;  // a thread whose table has been read
    alignas(struct dirent64) char buffer[8192];
    const bool holds = EachEntry(tasks, buffer, sizeof buffer, [&](const char* name) {
        const uint32_t tid = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
        if (tid == pid) return false;
        const bool tableRead = readTable != 0 && SameTable(readTable, tid);
        if (tableRead && memoryChecked) return false;
        Path t(pidName, name);
        if (!memoryChecked) {
            Id exe;
            if (!IdAt(g_proc, t("exe"), exe)) return false;  // this thread ended too
            live = tid;
            memoryChecked = true;
            if (exe == g_target || MapsHold(t, scratch)) return true;
        }
        if (tableRead) return false;
        if (DescriptorsHold(t, scratch) == Answer::Holds) return true;
        if (readTable == 0) readTable = tid;
        return false;
    });
    ::close(tasks);
    return holds;
}

// A process that holds the file, and the thread to read its executable through where its main
// thread has ended (0: none).
struct Holder {
    uint32_t pid = 0, live = 0;
};

// What a report shows of a holder that it lists; `gone` where it ended before it was read.
struct Report {
    uint32_t pid = 0, live = 0;
    bool gone = false;
    uint64_t startTime = 0;  // FILETIME
    uint32_t type = Application;
    std::string name, exe;
};

// Whether the process holds the file. One that refuses to be examined (may this process trace
// it: the one check that guards its executable's name, descriptors and maps) is left out as a
// whole; a refusal of the file system under one of them is not that.
bool Holds(std::string_view pidName, uint32_t pid, uint32_t& live, Buffer& scratch) {
    Path p(pidName);
    Id exe;
    bool leaderGone = false;
    if (IdAt(g_proc, p("exe"), exe)) {
        if (exe == g_target) return true;
    } else if (errno == ENOENT) {
        // No memory: a kernel thread, a process that ends, or one whose main thread has ended
        // while others run; only the last has more threads.
        if (Threads(p) <= 1) return false;
        leaderGone = true;
    } else {
        char name[8];
        if (::readlinkat(g_proc, p("exe"), name, sizeof name) < 0 && (errno == EACCES || errno == EPERM))
            return false;
    }
    if (!leaderGone) {
        const Answer descriptors = DescriptorsHold(p, scratch);
        if (descriptors == Answer::Refused) return false;
        if (descriptors == Answer::Holds || MapsHold(p, scratch)) return true;
    }
    return (leaderGone || Threads(p) > 1) && OtherThreadsHold(pidName, pid, leaderGone, live, scratch);
}

std::string_view Unit(std::string_view cgroup) {
    // The unified hierarchy's line ("0::/..."), else systemd's own v1 hierarchy.
    std::string_view path;
    for (size_t start = 0; start < cgroup.size();) {
        size_t end = cgroup.find('\n', start);
        if (end == std::string_view::npos) end = cgroup.size();
        const std::string_view line = cgroup.substr(start, end - start);
        if (line.substr(0, 3) == "0::") {
            path = line.substr(3);
            break;
        }
        if (line.find(":name=systemd:") != std::string_view::npos) path = line.substr(line.find(":/") + 1);
        start = end + 1;
    }
    // The innermost unit decides.
    while (!path.empty()) {
        const size_t slash = path.rfind('/');
        const std::string_view part = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        auto ends = [&](std::string_view s) { return part.size() > s.size() && part.substr(part.size() - s.size()) == s; };
        if (ends(".service")) return part;
        if (ends(".scope") || ends(".slice") || slash == std::string_view::npos) return {};
        path = path.substr(0, slash);
    }
    return {};
}

// Reads a holder's details. Its stat comes last: a process that started before the scan began
// and is still there at the last read is the one that every read and the scan itself saw (a pid
// names one process at a time). One that started later may have taken the pid of a holder that
// ended: it is asked again while the pidfd holds it, and the pidfd tells whether it stayed.
void Detail(Report& h, Buffer& scratch) {
    char pidName[16];
    std::snprintf(pidName, sizeof pidName, "%u", h.pid);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, h.pid, 0));
    if (pidfd < 0) {
        if (!Gone(errno)) Fail(errno);
        h.gone = true;
        return;
    }
    Path p(pidName);
    std::string_view text;
    if (Read(p("cmdline"), scratch, text, true)) {
        const std::string_view first = text.substr(0, text.find('\0'));
        const size_t slash = first.rfind('/');
        const std::string_view base = slash == std::string_view::npos ? first : first.substr(slash + 1);
        h.name.assign(base.empty() ? first : base);
    }
    const bool service = Read(p("cgroup"), scratch, text) && !Unit(text).empty();
    char link[4096];
    char live[16];
    std::snprintf(live, sizeof live, "%u", h.live);
    Path image(pidName, h.live != 0 ? std::string_view(live) : std::string_view());
    const ssize_t n = ::readlinkat(g_proc, image("exe"), link, sizeof link);
    if (n > 0) {
        h.exe.assign(link, static_cast<size_t>(n));
        // A name that ends so may be the image's own name: only a file still linked there says so.
        if (h.exe.size() >= Deleted.size() &&
            h.exe.compare(h.exe.size() - Deleted.size(), Deleted.size(), Deleted) == 0) {
            struct statx sx {};
            Id named;
            const bool linked = ::statx(g_proc, image("exe"), AT_STATX_DONT_SYNC, STATX_INO | STATX_NLINK, &sx) == 0 &&
                                sx.stx_nlink > 0;
            if (!(linked && IdAt(AT_FDCWD, h.exe.c_str(), named) &&
                  named == Id{sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino}))
                h.exe.resize(h.exe.size() - Deleted.size());
        }
    }
    uint64_t startTicks = UINT64_MAX;
    if (Read(p("stat"), scratch, text)) {
        const size_t open = text.find('('), close = text.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            // From field 3 on, after the name: the terminal is field 7, the start time field 22.
            uint64_t tty = 0;
            size_t at = close + 2;
            for (int field = 3; field <= 22 && at < text.size(); ++field) {
                if (field == 7) tty = Number(text, at);
                if (field == 22) startTicks = Number(text, at);
                at = text.find(' ', at);
                if (at == std::string_view::npos) break;
                ++at;
            }
            if (h.name.empty()) h.name.assign(text.substr(open + 1, close - open - 1));
            h.type = h.pid == 1 ? Critical : service ? Service : tty != 0 ? Console : Application;
        }
    }
    if (startTicks == UINT64_MAX) {
        h.gone = true;
    } else {
        h.startTime = g_bootFileTime + startTicks * (10000000 / static_cast<uint64_t>(g_ticksPerSecond));
        if (startTicks >= g_scanTick) {
            uint32_t liveTid = 0;
            pollfd look{pidfd, POLLIN, 0};
            h.gone = !Holds(pidName, h.pid, liveTid, scratch) || ::poll(&look, 1, 0) != 0;
        }
    }
    ::close(pidfd);
}

// The pid that the system gave last, the fifth field of /proc/loadavg (proc(5)); threads get
// theirs from the same count.
bool LastPid(int loadavg, uint32_t& out) {
    char text[128];
    const ssize_t n = loadavg < 0 ? -1 : ::pread(loadavg, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* last = std::strrchr(text, ' ');
    if (last == nullptr) return false;
    out = static_cast<uint32_t>(std::strtoul(last + 1, nullptr, 10));
    return out != 0;
}

unsigned WorkerCount(size_t processes) {  // as the control chooses
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<size_t>({cores, std::max<size_t>(1, processes / 32), 64}));
}

// The processes to scan, handed to the workers while the list grows: the scan does not wait for
// the whole /proc listing, nor for the passes over the processes that appeared meanwhile.
class Queue {
public:
    void Add(uint32_t pid) { pids_[size_++] = pid; }  // by the thread that lists only
    void Publish(bool complete) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            published_.store(size_, std::memory_order_release);
            complete_ = complete;
        }
        more_.notify_all();
    }
    // The next process to scan, where one is there now.
    bool TryNext(uint32_t& pid) {
        size_t k = next_.load(std::memory_order_relaxed);
        do {
            if (k >= published_.load(std::memory_order_acquire)) return false;
        } while (!next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed));
        pid = pids_[k];
        return true;
    }
    // The next process to scan, waiting for one; false once the list is complete and handed out.
    bool Next(uint32_t& pid) {
        for (;;) {
            if (TryNext(pid)) return true;
            std::unique_lock<std::mutex> lock(mutex_);
            more_.wait(lock, [&] {
                return complete_ || next_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed);
            });
            if (complete_ && next_.load(std::memory_order_relaxed) >= published_.load(std::memory_order_relaxed))
                return false;
        }
    }
    size_t size() const { return size_; }
    const uint32_t* begin() const { return pids_.get(); }
    const uint32_t* end() const { return pids_.get() + size_; }

private:
    // Room for every pid the kernel can give; only the pages written to take memory.
    std::unique_ptr<uint32_t[]> pids_{new uint32_t[size_t{1} << 22]};
    size_t size_ = 0;
    std::atomic<size_t> published_{0}, next_{0};
    bool complete_ = false;
    std::mutex mutex_;
    std::condition_variable more_;
};

// What one thread found: the holders, and the details of those among the first `Listed` found
// (nearly always the ones listed: the processes go by ascending pid).
struct Found {
    std::vector<Holder> holders;
    std::vector<Report> reports;
};

void ScanOne(uint32_t pid, Found& out, Buffer& scratch) {
    char name[16];
    std::snprintf(name, sizeof name, "%u", pid);
    uint32_t live = 0;
    if (!Holds(name, pid, live, scratch)) return;
    out.holders.push_back({pid, live});
    if (g_details && g_detailed.fetch_add(1, std::memory_order_relaxed) < Listed) {
        out.reports.emplace_back();
        out.reports.back().pid = pid;
        out.reports.back().live = live;
        Detail(out.reports.back(), scratch);
    }
}

// The threads that scan beside the one that lists.
class Workers {
public:
    explicit Workers(Queue& queue) : queue_(queue) {}
    void Start(unsigned count) {
        // Room in the descriptor table for what they open at once (four each at most), made
        // before they start: a table shared by running threads grows at the cost of an RCU
        // grace period.
        const int room = static_cast<int>(4 * std::max(count, WorkerCount(SIZE_MAX)) + 8);
        if (room > 64 && threads_.empty() && ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, room) == room) ::close(room);
        while (threads_.size() + 1 < count) {
            found_.emplace_back();
            threads_.emplace_back(&Workers::Work, this, std::ref(found_.back()));
        }
    }
    unsigned started() const { return static_cast<unsigned>(threads_.size()); }
    // Waits for them once the queue is complete; what they found goes to `all`.
    void Join(Found& all) {
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        for (Found& f : found_) {
            all.holders.insert(all.holders.end(), f.holders.begin(), f.holders.end());
            for (Report& report : f.reports) all.reports.push_back(std::move(report));
        }
        found_.clear();
    }

private:
    void Work(Found& out) {
        Buffer scratch;
        for (uint32_t pid; queue_.Next(pid);) ScanOne(pid, out, scratch);
    }
    Queue& queue_;
    std::list<Found> found_;  // each thread's, at an address that stays
    std::vector<std::thread> threads_;
};

// Lists /proc, a little first so that the scan can start, then in large reads. Into `queue`,
// published as it grows, with as many workers as the control takes for the processes listed so
// far (at the end, for all of them); or into `out`.
void List(const std::vector<char>& buffer, Queue* queue, Workers* workers, std::vector<uint32_t>* out) {
    ::lseek(g_proc, 0, SEEK_SET);
    constexpr size_t First = 16384;
    char* data = const_cast<char*>(buffer.data());
    for (size_t size = First;; size = buffer.size()) {
        bool complete = false;
        EachEntry(g_proc, data, size, [&](const char* name) {
            if (name[0] < '1' || name[0] > '9') return false;
            const uint32_t pid = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
            if (queue) queue->Add(pid);
            if (out) out->push_back(pid);
            return false;
        }, &complete);
        if (queue) queue->Publish(false);
        if (workers) workers->Start(WorkerCount(queue->size()));
        if (complete) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 0;
    int i = 1;
    if (argc > i + 1 && std::strcmp(argv[i], "--threads") == 0) {
        threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        i += 2;
    }
    if (argc > i && std::strcmp(argv[i], "--scan-only") == 0) {
        g_details = false;
        ++i;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: plain_scan [--threads N] [--scan-only] FILE\n");
        return 2;
    }
    struct statx target {};
    if (::statx(AT_FDCWD, argv[i], 0, STATX_INO | STATX_MNT_ID, &target) != 0) {
        std::perror(argv[i]);
        return 1;
    }
    g_target = {target.stx_dev_major, target.stx_dev_minor, target.stx_ino};
    if (target.stx_mask & STATX_MNT_ID) g_targetMount = target.stx_mnt_id;

    g_ticksPerSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
    timespec boot {}, real {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_REALTIME, &real);
    const int64_t bootNs = static_cast<int64_t>(boot.tv_sec) * 1000000000 + boot.tv_nsec;
    const int64_t realNs = static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
    g_scanTick = static_cast<uint64_t>(bootNs) / (1000000000 / static_cast<uint64_t>(g_ticksPerSecond));
    g_bootFileTime = static_cast<uint64_t>((realNs - bootNs) / 100) + 116444736000000000ULL;

    g_proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_proc < 0) return 1;
    // The pid given last before the listing: where only this program's own threads were given
    // pids since, no process appeared while the scan ran.
    const int loadavg = ::openat(g_proc, "loadavg", O_RDONLY | O_CLOEXEC);
    uint32_t given = 0;
    bool counted = LastPid(loadavg, given);
    // The workers allocate little (the holders and their details): one arena, not one each.
    if (threads != 1) ::mallopt(M_ARENA_MAX, 1);
    std::vector<char> buffer(1 << 16);
    Queue queue;
    Workers workers(queue);
    if (threads != 0) workers.Start(threads);
    List(buffer, &queue, threads == 0 ? &workers : nullptr, nullptr);
    const uint32_t ours = workers.started();
    Found found;
    Buffer scratch;
    for (uint32_t pid; queue.TryNext(pid);) ScanOne(pid, found, scratch);
    // Processes that appeared meanwhile, for as long as new ones keep appearing (a few passes),
    // scanned by the same workers: the pids given since, where they are few, each asked whether
    // it is a process (pidfd_open takes only those); else /proc listed again.
    std::vector<uint32_t> scanned(queue.begin(), queue.end());
    std::sort(scanned.begin(), scanned.end());
    for (int pass = 0; pass < 3 && g_failed.load() == 0; ++pass) {
        uint32_t last = 0;
        counted = counted && LastPid(loadavg, last);
        if (counted && last >= given && last - given == (pass == 0 ? ours : 0)) break;
        const size_t before = queue.size();
        bool asked = counted && last >= given && last - given <= 4096;
        for (uint32_t pid = given + 1; asked && pid <= last; ++pid) {
            if (std::binary_search(scanned.begin(), scanned.end(), pid)) continue;
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (fd >= 0) {
                ::close(fd);
                queue.Add(pid);
            }
            asked = fd >= 0 || errno != ENOSYS;  // no pidfds: listed instead
        }
        if (!asked) {
            std::vector<uint32_t> now;
            List(buffer, nullptr, nullptr, &now);
            for (uint32_t pid : now)
                if (!std::binary_search(scanned.begin(), scanned.end(), pid) &&
                    std::find(queue.begin() + before, queue.end(), pid) == queue.end())
                    queue.Add(pid);
        }
        given = last;
        if (queue.size() == before) break;
        queue.Publish(false);
        for (uint32_t pid; queue.TryNext(pid);) ScanOne(pid, found, scratch);
        scanned.insert(scanned.end(), queue.begin() + before, queue.end());
        std::sort(scanned.begin(), scanned.end());
    }
    queue.Publish(true);
    workers.Join(found);
    std::vector<Holder>& holders = found.holders;
    std::vector<Report>& reports = found.reports;
    if (loadavg >= 0) ::close(loadavg);
    if (const int error = g_failed.load()) {
        std::fprintf(stderr, "plain_scan: a look-up failed: %s\n", std::strerror(error));
        return 1;
    }
    // The report lists the holders with the lowest pids; those not read yet are read now.
    auto byPid = [](const auto& a, const auto& b) { return a.pid < b.pid; };
    std::sort(holders.begin(), holders.end(), byPid);
    std::sort(reports.begin(), reports.end(), byPid);
    const size_t read = reports.size();
    for (size_t k = 0; g_details && k < std::min(holders.size(), Listed); ++k) {
        Report key;
        key.pid = holders[k].pid;
        if (std::binary_search(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(read), key, byPid))
            continue;
        reports.push_back(key);
        reports.back().live = holders[k].live;
        Detail(reports.back(), scratch);
    }
    std::sort(reports.begin(), reports.end(), byPid);
    std::string out;
    for (const Holder& h : holders) {
        Report key;
        key.pid = h.pid;
        const auto r = std::lower_bound(reports.begin(), reports.end(), key, byPid);
        if (r == reports.end() || r->pid != h.pid || !r->gone) out += std::to_string(h.pid) + "\n";
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
