// Linux: the live /proc, and the names of the process directories in a /proc tree.
#include "platform/linux/proc/proc_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/linux/proc/parse.h"
#include "platform/linux/proc/process_reads.h"

namespace platform::linux_layer {
namespace {

// The entries of a directory of this process's, other than "." and "..".
size_t EntriesOf(int directory) {
    Dir listing(::fcntl(directory, F_DUPFD_CLOEXEC, 3));
    if (::lseek(listing.fd(), 0, SEEK_SET) != 0) return SIZE_MAX;
    size_t entries = 0;
    while (listing.Next()) ++entries;
    return listing.error() == 0 ? entries : SIZE_MAX;
}

// Whether the size (`mask` STATX_SIZE) or the link count (STATX_NLINK) of the directory `name`
// of this process is its entries and `extra`, asked before and after listing them: another
// thread that opens a descriptor or starts meanwhile makes it answer no, never a wrong yes.
bool CountsItsEntries(const char* name, unsigned mask, uint64_t extra) {
    const UniqueFd directory(OpenDirectory(AT_FDCWD, name));
    struct statx before {}, after {};
    if (!directory.valid() ||
        ::statx(directory.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &before) != 0 || !(before.stx_mask & mask))
        return false;
    const size_t entries = EntriesOf(directory.get());
    if (::statx(directory.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &after) != 0) return false;
    const uint64_t a = mask == STATX_SIZE ? before.stx_size : before.stx_nlink;
    const uint64_t b = mask == STATX_SIZE ? after.stx_size : after.stx_nlink;
    // The listing's own descriptor is one more entry of the fd directory while it is listed.
    const uint64_t listed = entries == SIZE_MAX ? UINT64_MAX : entries - (mask == STATX_SIZE ? 1 : 0);
    return a == b && a == listed + extra;
}

}  // namespace

const ProcRoot& LiveRoot() {
    static const ProcRoot live = [] {
        ProcRoot root;
        root.path = "/proc";
        root.live = true;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        root.ticksPerSecond = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
        std::string text;
        root.bootKnown = ReadWholeFile(AT_FDCWD, "/proc/stat", text) &&
                         ParseBootTime(text, root.bootSeconds);
        root.descriptorCounts = CountsItsEntries("/proc/self/fd", STATX_SIZE, 0);
        root.threadLinks = CountsItsEntries("/proc/self/task", STATX_NLINK, 2);
        return root;
    }();
    return live;
}

std::string ProcessPath(const ProcRoot& root, uint32_t pid) { return root.path + "/" + std::to_string(pid); }

int OpenProcessDirectory(const ProcRoot& root, uint32_t pid, UniqueFd& out) {
    out.reset(OpenDirectory(AT_FDCWD, ProcessPath(root, pid).c_str()));
    return out.valid() ? 0 : errno;
}

}  // namespace platform::linux_layer
