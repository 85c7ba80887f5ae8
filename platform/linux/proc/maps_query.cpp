// Linux: the maps of a process, by the PROCMAP_QUERY ioctl or from their text.
#include "platform/linux/proc/maps_query.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/process_reads.h"

namespace platform::linux_layer {
namespace {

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

// A mapping with the inode of one of the files on another device number: file systems such as
// overlayfs and btrfs show a mapping by the device underneath. The named file settles it.
bool NamedFileIsOneOf(std::string_view path, const std::vector<FileId>& files) {
    if (path.empty() || path[0] != '/' || EndsDeleted(path)) return false;
    FileId id;
    return CachedIdOf(AT_FDCWD, std::string(path).c_str(), id) && Contains(files, id);
}

}  // namespace

QueryAnswer QueryMapsHold(int mapsFd, const std::vector<FileId>& files) {
    uint64_t address = 0;
    for (;;) {
        ProcmapQuery q{};
        q.size = sizeof q;
        q.queryFlags = QueryCoveringOrNextVma | QueryFileBackedVma;
        q.queryAddr = address;
        if (RetryAfterSignal([&] { return ::ioctl(mapsFd, ProcmapQueryRequest, &q); }) != 0) {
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

bool MapsTextHolds(std::string_view maps, const std::vector<FileId>& files) {
    return AnyMapsLine(maps, files, [&](const MapsLine& line, bool sameDevice) {
        return sameDevice || NamedFileIsOneOf(line.path, files);
    });
}

}  // namespace platform::linux_layer
