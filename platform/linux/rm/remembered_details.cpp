// Linux: what the last scan read of its holders, kept for the per-process calls that follow, and
// the duplicates of its pidfds that those calls are handed.
#include "platform/linux/rm/remembered_details.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/linux/proc/pidfs.h"
#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {
namespace {

using Remembered = RememberedHolder;

RememberedDetails& Details() { return State().details; }

const Remembered* RecordOfPid(uint32_t pid) {
    const auto it = std::lower_bound(Details().byPid.begin(), Details().byPid.end(), pid,
                                     [](const Remembered& r, uint32_t p) { return r.pid < p; });
    return it != Details().byPid.end() && it->pid == pid ? &*it : nullptr;
}

void SetRecordOfHandle(int fd, uint32_t record) {
    if (fd < 0) return;
    const size_t at = static_cast<size_t>(fd);
    if (at >= Details().recordOfHandle.size()) {
        if (record == 0) return;
        Details().recordOfHandle.resize(std::max(at + 1, Details().recordOfHandle.size() * 2));
    }
    Details().recordOfHandle[at] = record;
}

}  // namespace

void RememberDetails(const std::vector<Holder>& holders) {
    std::vector<Remembered> remembered;
    remembered.reserve(holders.size());
    for (const Holder& h : holders) {
        if (h.identity == 0) continue;
        // A pidfd is kept for the pid it was proven for only (a record may be given another pid).
        std::shared_ptr<const ProvenPidfd> pidfd = h.pidfd && h.pidfd->pid == h.pid ? h.pidfd : nullptr;
        remembered.push_back(
            {h.pid, h.identity, {{h.startTime, h.kernelTime, h.userTime}, h.image, h.imageKnown}, std::move(pidfd)});
    }
    std::stable_sort(remembered.begin(), remembered.end(),
                     [](const Remembered& a, const Remembered& b) { return a.pid < b.pid; });
    std::vector<uint32_t> byIdentity(remembered.size());
    for (uint32_t i = 0; i < byIdentity.size(); ++i) byIdentity[i] = i;
    std::stable_sort(byIdentity.begin(), byIdentity.end(), [&](uint32_t a, uint32_t b) {
        return remembered[a].identity < remembered[b].identity;
    });
    const std::lock_guard<std::mutex> lock(Details().mutex);
    Details().byPid.swap(remembered);
    Details().byIdentity.swap(byIdentity);
    // The duplicates handed out so far name records of the last scan: they are answered by their
    // identity from here on.
    std::fill(Details().recordOfHandle.begin(), Details().recordOfHandle.end(), 0u);
}

bool RecallDetails(int pidfd, ProcessDetails& out) {
    {
        const std::lock_guard<std::mutex> lock(Details().mutex);
        const size_t at = static_cast<size_t>(pidfd);
        if (pidfd >= 0 && at < Details().recordOfHandle.size() && Details().recordOfHandle[at] != 0) {
            out = Details().byPid[Details().recordOfHandle[at] - 1].details;
            return true;
        }
    }
    const uint64_t identity = PidfdIdentity(pidfd);
    if (identity == 0) return false;
    const std::lock_guard<std::mutex> lock(Details().mutex);
    const auto it = std::lower_bound(Details().byIdentity.begin(), Details().byIdentity.end(), identity,
                                     [](uint32_t at, uint64_t id) { return Details().byPid[at].identity < id; });
    if (it == Details().byIdentity.end() || Details().byPid[*it].identity != identity) return false;
    out = Details().byPid[*it].details;
    return true;
}

uint64_t ProvenIdentity(uint32_t pid) {
    const std::lock_guard<std::mutex> lock(Details().mutex);
    const Remembered* r = RecordOfPid(pid);
    return r ? r->identity : 0;
}

int DuplicateKeptPidfd(uint32_t pid) {
    const std::lock_guard<std::mutex> lock(Details().mutex);
    const Remembered* r = RecordOfPid(pid);
    if (r == nullptr || !r->pidfd) return -1;
    UniqueFd duplicate(::fcntl(r->pidfd->fd.get(), F_DUPFD_CLOEXEC, 3));
    // Once the process is reaped its pid may name another one, which the caller asks for now.
    if (!duplicate.valid() || !PidfdNotReaped(duplicate.get())) return -1;
    SetRecordOfHandle(duplicate.get(), static_cast<uint32_t>(r - Details().byPid.data()) + 1);
    return duplicate.release();
}

void ForgetHandle(int fd) {
    const std::lock_guard<std::mutex> lock(Details().mutex);
    SetRecordOfHandle(fd, 0);
}

}  // namespace platform::linux_layer
