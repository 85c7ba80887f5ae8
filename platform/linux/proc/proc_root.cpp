// Linux: the live /proc, and the names of the process directories in a /proc tree.
#include "platform/linux/proc/proc_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/linux/proc/parse.h"
#include "platform/linux/proc/process_reads.h"

namespace platform::linux_layer {

// Describes the running system's /proc and builds the paths of process directories beneath a root.
// LiveRoot reads the tick rate and boot time once, on its first call, and later calls share that
// constant result.
const ProcRoot& LiveRoot() {
    static const ProcRoot live = [] {
        ProcRoot root;
        root.path = "/proc";
        root.live = true;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        // sysconf gives -1 on failure; the fallback keeps the rate above zero for the divisions
        // that use it.
        root.ticksPerSecond = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
        std::string text;
        root.bootKnown = ReadWholeFile(AT_FDCWD, "/proc/stat", text) &&
                         ParseBootTime(text, root.bootSeconds);
        return root;
    }();
    return live;
}

std::string ProcessPath(const ProcRoot& root, uint32_t pid) { return root.path + "/" + std::to_string(pid); }

UniqueFd OpenProcessDirectory(const ProcRoot& root, uint32_t pid) {
    return UniqueFd(OpenDirectory(AT_FDCWD, ProcessPath(root, pid).c_str()));
}

}  // namespace platform::linux_layer
