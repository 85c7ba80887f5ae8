// Linux: the floor that bench/lock_query measures the control against. It does the work the
// control's answer needs and nothing else: every process's executable, descriptors (those of each
// thread with a table of its own too) and file-backed maps compared with one file's device and
// inode, on as many threads as the control takes; and for each holder that a report lists (the
// 4096 with the lowest pids) what the report shows of it: one pidfd, kept until the end, its
// owner, command line, cgroup and executable. It prints the pids that hold the file, one a line.
// --scan-only leaves out the per-holder part: the bare scan.
//
//     plain_scan [--threads N] [--scan-only] FILE
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Id {
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
    bool operator==(const Id& o) const { return major == o.major && minor == o.minor && inode == o.inode; }
};

Id g_target;
std::atomic<bool> g_query{true};
bool g_details = true;
constexpr size_t Listed = 4096;  // the most holders a report lists
// Holders given their details so far: the scan hands out processes by ascending pid, so the first
// ones found are nearly always the listed ones; the few listed that were found later are read at
// the end.
std::atomic<size_t> g_detailed{0};

// What a report shows of one holder. The pidfd stays open until the program ends.
struct Holder {
    uint32_t pid = 0;
    int pidfd = -1;
    uint32_t owner = 0;
    bool detailed = false;
    std::string name, cgroup, exe;
};

bool ReadFile(int dir, const char* name, std::string& out) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(4096);
    size_t used = 0;
    for (ssize_t n; (n = ::read(fd, &out[used], out.size() - used)) > 0;) {
        used += static_cast<size_t>(n);
        if (used == out.size()) out.resize(out.size() * 2);
    }
    ::close(fd);
    out.resize(used);
    return true;
}

// The details through the process's own directory, and a pidfd opened while that directory still
// leads to it (so the pidfd is the process that was read).
void Detail(int dir, Holder& h) {
    h.detailed = true;
    struct stat st {};
    if (::fstat(dir, &st) == 0) h.owner = st.st_uid;
    ReadFile(dir, "cmdline", h.name);
    ReadFile(dir, "cgroup", h.cgroup);
    char link[4096];
    const ssize_t n = ::readlinkat(dir, "exe", link, sizeof link);
    if (n > 0) h.exe.assign(link, static_cast<size_t>(n));
    h.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, h.pid, 0));
    if (h.pidfd >= 0 && ::faccessat(dir, "stat", F_OK, 0) != 0) {
        ::close(h.pidfd);
        h.pidfd = -1;
    }
}

bool IdAt(int at, const char* name, Id& out) {
    struct statx sx {};
    if (::statx(at, name, AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) return false;
    out = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
    return true;
}

// Calls f(name) for each entry of the directory fd (closes it).
template <class F>
bool EachEntry(int fd, F f) {
    if (fd < 0) return false;
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + off);
            off += e->d_reclen;
            if (e->d_name[0] == '.') continue;
            if (f(e->d_name)) {
                ::close(fd);
                return true;
            }
        }
    }
    ::close(fd);
    return false;
}

bool Fds(int dir) {
    const int fds = ::openat(dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool holds = false;
    EachEntry(fds, [&](const char* name) {
        Id id;
        if (IdAt(fds, name, id)) return holds = id == g_target;
        return errno == EACCES;  // the process keeps all its descriptors from us, not just one
    });
    return holds;
}

struct Query {  // the kernel's struct procmap_query (Linux 6.11)
    uint64_t size, flags, addr, start, end, vmaFlags, pageSize, offset, inode;
    uint32_t major, minor, nameSize, buildIdSize;
    uint64_t nameAddr, buildIdAddr;
};

bool Maps(int dir, std::string& text) {
    const int fd = ::openat(dir, "maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool holds = false;
    if (g_query.load(std::memory_order_relaxed)) {
        for (uint64_t address = 0;;) {
            Query q{};
            q.size = sizeof q;
            q.flags = 0x30;  // covering or next, file-backed only
            q.addr = address;
            if (::ioctl(fd, _IOWR('f', 17, Query), &q) != 0) {
                if (errno == ENOTTY || errno == EINVAL) g_query = false;
                break;
            }
            if (q.inode == g_target.inode && q.major == g_target.major && q.minor == g_target.minor) {
                holds = true;
                break;
            }
            address = q.end;
        }
        if (g_query.load(std::memory_order_relaxed)) {
            ::close(fd);
            return holds;
        }
    }
    text.resize(1 << 16);
    size_t used = 0;
    for (ssize_t n; (n = ::read(fd, text.data() + used, text.size() - used)) > 0;) {
        used += static_cast<size_t>(n);
        if (used == text.size()) text.resize(text.size() * 2);
    }
    ::close(fd);
    const std::string needle = " " + std::to_string(g_target.inode) + " ";
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos && at < used; ++at) {
        const size_t line = text.rfind('\n', at) + 1;
        unsigned long long a, b, off, maj, min;
        char perms[8];
        if (std::sscanf(text.c_str() + line, "%llx-%llx %7s %llx %llx:%llx", &a, &b, perms, &off, &maj, &min) == 6 &&
            maj == g_target.major && min == g_target.minor)
            return true;
    }
    return false;
}

bool Threads(int dir, uint32_t pid) {
    const int tasks = ::openat(dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return EachEntry(tasks, [&](const char* name) {
        const uint32_t tid = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
        if (tid == pid || ::syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) == 0) return false;
        const int task = ::openat(tasks, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (task < 0) return false;
        const bool holds = Fds(task);
        ::close(task);
        return holds;
    });
}

bool Holds(int proc, const char* name, std::string& text, std::vector<Holder>& found) {
    const int dir = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    char stat[1024];
    const int sf = ::openat(dir, "stat", O_RDONLY | O_CLOEXEC);
    const ssize_t n = sf < 0 ? -1 : ::read(sf, stat, sizeof stat - 1);
    if (sf >= 0) ::close(sf);
    bool holds = false;
    const char* close = n > 0 ? static_cast<const char*>(memrchr(stat, ')', static_cast<size_t>(n))) : nullptr;
    if (close != nullptr) {
        stat[n] = '\0';
        // Fields from 3 on: the flags (9) and the thread count (20).
        unsigned long flags = 0;
        long threads = 0;
        std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %lu %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld", &flags,
                    &threads);
        Id exe;
        const uint32_t pid = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
        const bool exeRead = !(flags & 0x00200000) && IdAt(dir, "exe", exe);
        // Refused the executable, a process refuses its descriptors and maps as well.
        holds = !(flags & 0x00200000) && (exeRead || errno != EACCES) &&
                ((exeRead && exe == g_target) || Fds(dir) || Maps(dir, text) || (threads > 1 && Threads(dir, pid)));
        if (holds) {
            found.emplace_back();
            found.back().pid = pid;
            if (g_details && g_detailed.fetch_add(1, std::memory_order_relaxed) < Listed) Detail(dir, found.back());
        }
    }
    ::close(dir);
    return holds;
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
    if (g_details) {
        // Room for a pidfd per listed holder, the table grown once before the workers start: a
        // table shared by running threads grows at the cost of an RCU grace period each time.
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        const int want = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, Listed + 256)) - 1;
        if (want > 2 && ::dup2(2, want) == want) ::close(want);
    }
    struct stat st {};
    if (::stat(argv[i], &st) != 0) return 1;
    g_target = {major(st.st_dev), minor(st.st_dev), st.st_ino};

    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names;
    EachEntry(::dup(proc), [&](const char* name) {
        if (name[0] >= '1' && name[0] <= '9') names.emplace_back(name);
        return false;
    });
    if (threads == 0) {  // as the control chooses
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threads = static_cast<unsigned>(std::min<size_t>({cores, std::max<size_t>(1, names.size() / 32), 64}));
    }
    std::atomic<size_t> next{0};
    std::vector<std::vector<Holder>> found(threads);
    // This process first, before the workers start: the pidfds it keeps would be in its own entry.
    const std::string self = std::to_string(::getpid());
    {
        std::string text;
        Holds(proc, self.c_str(), text, found[0]);
    }
    auto work = [&](unsigned w) {
        std::string text;
        for (size_t k = next++; k < names.size(); k = next++)
            if (names[k] != self) Holds(proc, names[k].c_str(), text, found[w]);
    };
    std::vector<std::thread> workers;
    for (unsigned w = 1; w < threads; ++w) workers.emplace_back(work, w);
    work(0);
    for (auto& t : workers) t.join();
    std::vector<Holder> holders;
    for (auto& part : found)
        for (auto& h : part) holders.push_back(std::move(h));
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    for (size_t k = 0; g_details && k < std::min(holders.size(), Listed); ++k) {
        if (holders[k].detailed) continue;
        const int dir = ::openat(proc, std::to_string(holders[k].pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        Detail(dir, holders[k]);
        ::close(dir);
    }
    for (const Holder& h : holders) std::printf("%u\n", h.pid);
    return 0;
}
