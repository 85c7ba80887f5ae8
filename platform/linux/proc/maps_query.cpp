// Linux: the maps of a process, by the PROCMAP_QUERY ioctl or from their text.
#include "platform/linux/proc/maps_query.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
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

// The file that the mapping [start, end) of the process maps, which the maps show by the inode
// `inode` on another device than the file's, is one of the files; `name` gives the mapping's
// name, asked for only where map_files cannot be followed and the device cannot be had.
template <class Name>
bool MappedFileIsOneOf(Place& place, uint64_t start, uint64_t end, uint64_t inode, const Name& name,
                       const std::vector<FileId>& files, bool byName) {
    // Named as the kernel names it: "START-END" in hex without leading zeros.
    char entry[64] = "map_files/";
    char* at = entry + std::strlen(entry);
    at = std::to_chars(at, entry + sizeof entry, start, 16).ptr;
    *at++ = '-';
    *std::to_chars(at, entry + sizeof entry - 1, end, 16).ptr = '\0';
    FileId id;
    if (CachedIdOf(place.at(), place(entry), id) == 0) return Contains(files, id);
    if (DeviceOf(place.at(), place(entry), id) == 0) {
        id.inode = inode;
        return Contains(files, id);
    }
    if (!byName) return false;
    const std::string path = name();
    // A removed name leads nowhere (or to another file that took it).
    if (path.empty() || path[0] != '/' || EndsDeleted(path)) return false;
    return CachedIdOf(place.at(), (place("root") + path).c_str(), id) == 0 && Contains(files, id);
}

}  // namespace

QueryAnswer QueryMapsHold(Place& place, int mapsFd, const std::vector<FileId>& files, bool byName) {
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
            // Another device number: the name is asked for this one mapping only, and only if needed.
            const auto name = [&]() -> std::string {
                std::string text(4096, '\0');
                ProcmapQuery named{};
                named.size = sizeof named;
                named.queryFlags = QueryCoveringOrNextVma | QueryFileBackedVma;
                named.queryAddr = q.vmaStart;
                named.vmaNameSize = static_cast<uint32_t>(text.size());
                named.vmaNameAddr = reinterpret_cast<uintptr_t>(text.data());
                if (::ioctl(mapsFd, ProcmapQueryRequest, &named) != 0 || named.vmaNameSize == 0 ||
                    named.vmaStart != q.vmaStart || named.inode != q.inode)
                    return {};
                text.resize(named.vmaNameSize - 1);
                return text;
            };
            if (MappedFileIsOneOf(place, q.vmaStart, q.vmaEnd, q.inode, name, files, byName)) return QueryAnswer::Holds;
            break;
        }
        if (q.vmaEnd <= address) return QueryAnswer::Unsupported;  // no progress: read the text instead
        address = q.vmaEnd;
    }
}

bool MapsTextHolds(Place& place, std::string_view maps, const std::vector<FileId>& files, bool byName) {
    return AnyMapsLine(maps, files, [&](const MapsLine& line, bool sameDevice) {
        return sameDevice || MappedFileIsOneOf(place, line.start, line.end, line.file.inode,
                                               [&] { return std::string(line.path); }, files, byName);
    });
}

}  // namespace platform::linux_layer
