// Linux: this process and its ancestors, read from a /proc tree.
#include "platform/linux/proc/lineage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

bool ParseNumber(std::string_view text, uint32_t& out) {
    uint64_t value = 0;
    if (!ParseDecimal(text, value, INT32_MAX) || value == 0) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// The parent and the session of `pid` under `root`; false when it cannot be read.
bool ParentAndSession(const ProcRoot& root, uint32_t pid, uint32_t& parent, int32_t& session) {
    const std::string dir = ProcessPath(root, pid);
    std::string stat, status;
    ProcStat parsed;
    if (!ReadWholeFile(AT_FDCWD, (dir + "/stat").c_str(), stat) || !ParseStat(stat, parsed) ||
        !ReadWholeFile(AT_FDCWD, (dir + "/status").c_str(), status))
        return false;
    const size_t line = status.find("\nPPid:");
    if (line == std::string::npos) return false;
    const size_t start = status.find_first_not_of(" \t", line + 6);
    const size_t end = status.find('\n', line + 1);
    if (start == std::string::npos || start >= end) return false;
    parent = 0;
    const std::string_view number = std::string_view(status).substr(start, end - start);
    if (number != "0" && !ParseNumber(number, parent)) return false;
    session = parsed.session;
    return true;
}

}  // namespace

uint32_t SelfIn(const ProcRoot& root) {
    char link[32];
    const ssize_t n = ::readlink((root.path + "/self").c_str(), link, sizeof link);
    uint32_t pid = 0;
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link || !ParseNumber(std::string_view(link, static_cast<size_t>(n)), pid))
        return 0;
    return pid;
}

std::vector<uint32_t> AncestorsIn(const ProcRoot& root, uint32_t self) {
    std::vector<uint32_t> chain;
    uint32_t parent = 0;
    int32_t session = 0;
    if (self == 0 || !ParentAndSession(root, self, parent, session)) return chain;
    const int32_t ours = session;
    if (static_cast<int32_t>(self) == ours) return chain;  // a session leader of its own
    while (parent > 1 && parent != self && std::find(chain.begin(), chain.end(), parent) == chain.end()) {
        const uint32_t pid = parent;
        if (!ParentAndSession(root, pid, parent, session) || session != ours) break;
        chain.push_back(pid);
        if (static_cast<int32_t>(pid) == ours) break;  // the leader
    }
    return chain;
}

bool LiveNumbersAreOurs() {
    // Asked each time, one readlink (about a microsecond): a child forked after
    // unshare(CLONE_NEWPID) lives in another namespace than its parent.
    return SelfIn(LiveRoot()) == static_cast<uint32_t>(::getpid());
}

}  // namespace platform::linux_layer
