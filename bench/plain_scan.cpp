// Linux: the floor that bench/lock_query measures the control against. It does the control's scan
// of /proc and nothing else: every process's executable, descriptors (those of each thread with a
// table of its own too) and file-backed maps compared with one file's device and inode, on as many
// threads as the control takes. It prints the pids that hold the file, one a line.
//
//     plain_scan [--threads N] FILE
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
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
    return EachEntry(fds, [&](const char* name) {
        Id id;
        return IdAt(fds, name, id) && id == g_target;
    });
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

bool Holds(int proc, const char* name, std::string& text) {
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
        holds = !(flags & 0x00200000) &&
                ((IdAt(dir, "exe", exe) && exe == g_target) || Fds(dir) || Maps(dir, text) ||
                 (threads > 1 && Threads(dir, pid)));
    }
    ::close(dir);
    return holds;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 0;
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = static_cast<unsigned>(std::atoi(argv[2]));
        i = 3;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: plain_scan [--threads N] FILE\n");
        return 2;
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
    std::vector<std::vector<uint32_t>> found(threads);
    auto work = [&](unsigned w) {
        std::string text;
        for (size_t k = next++; k < names.size(); k = next++)
            if (Holds(proc, names[k].c_str(), text)) found[w].push_back(static_cast<uint32_t>(std::stoul(names[k])));
    };
    std::vector<std::thread> workers;
    for (unsigned w = 1; w < threads; ++w) workers.emplace_back(work, w);
    work(0);
    for (auto& t : workers) t.join();
    std::vector<uint32_t> pids;
    for (auto& part : found) pids.insert(pids.end(), part.begin(), part.end());
    std::sort(pids.begin(), pids.end());
    for (uint32_t pid : pids) std::printf("%u\n", pid);
    return 0;
}
