// Linux: the Restart Manager, served by a scan of /proc.
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/rm/sessions.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/common/utf8.h"
#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/windows_error.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/rm/file_identity.h"
#include "platform/linux/rm/process_handles.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/linux/ui/progress.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {
namespace {

constexpr size_t MaxSessions = 64;  // as on Windows


// Copies at most N - 1 UTF-16 units and a terminator, never half of a surrogate pair; the rest of
// the array is zero, as a fresh entry's. A name of plain ASCII (nearly every one) is copied unit
// by unit, as the conversion would give it.
template <size_t N>
void CopyName(const std::string& bytes, char16_t (&out)[N]) {
    size_t n = 0;
    if (ConvertsByteForByte(bytes)) {
        n = std::min(bytes.size(), N - 1);
        std::copy_n(bytes.begin(), n, out);
    } else {
        const std::u16string name = BytesToUtf16(bytes);
        n = std::min(name.size(), N - 1);
        if (n > 0 && n < name.size() && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
        name.copy(out, n);
    }
    std::fill(out + n, out + N, u'\0');
}

// Writes the entry of `h` in place (an entry is some 700 bytes: no copy of one is made).
void FillEntry(const linux_layer::ListEntry& h, RmProcessInfo& e) {
    e.process.processId = h.proof.pid;
    // 0 where the boot time is unknown: no time rather than one counted from 1970.
    const uint64_t start = linux_layer::LiveRoot().bootKnown ? h.proof.startTime : 0;
    e.process.processStartTime = {static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32)};
    CopyName(h.appName, e.appName);
    CopyName(h.serviceName, e.serviceShortName);
    e.applicationType = h.applicationType;
    e.appStatus = RmStatusRunning;
    e.tsSessionId = h.sessionId;
    e.restartable = false;
}

// The list of the holders of `files` that a scan finds now (`path` names the first, for the
// progress shown meanwhile): its count and reboot reasons, and the entries of the first of them,
// as many as a caller may take (`capacity` now, and a report's DetailedHolders), each read whole.
// What the scan read of the holders it detailed is remembered for the process handles that the
// caller opens next. Answers 0, or the Windows error code of what failed the scan.
uint32_t ListAndRemember(const std::vector<FileId>& files, const std::u16string& path, uint32_t capacity,
                         PendingList& list) {
    std::vector<Holder> holders;
    {
        const Progress progress(Activity::Looking, path, {LookingDelayMs, true});
        if (const int error = FindAndRememberHolders(files, holders)) return ScanFailureError(error);
        // The control is never one of the holders it reports, counts or closes; nor is the window
        // that shows its progress meanwhile (a file of GTK's may be the one looked for).
        const uint32_t self = SelfIn(LiveRoot());
        const pid_t window = progress.WindowProcess();
        holders.erase(std::remove_if(holders.begin(), holders.end(),
                                     [self, window](const Holder& h) {
                                         return h.pid == self || (window > 0 && h.pid == static_cast<uint32_t>(window));
                                     }),
                      holders.end());
    }
    // The scan read the details of the holders it found first; those listed are all read now (and
    // one found later that has let the file go meanwhile is no longer listed).
    const size_t kept = std::max<size_t>(capacity, DetailedHolders);
    size_t dropped = 0;
    if (const int failure = CompleteDetails(LiveRoot(), files, holders, kept, dropped))
        return ScanFailureError(failure);
    list.count = static_cast<uint32_t>(holders.size());
    list.rebootReasons = RebootReasonsOf(holders);
    list.entries.reserve(std::min(kept, holders.size()));
    for (size_t i = 0; i < std::min(kept, holders.size()); ++i) {
        Holder& h = holders[i];
        list.entries.push_back({h.proof(), h.applicationType, h.sessionId, std::move(h.appName), std::move(h.serviceName)});
    }
    return ErrorSuccess;
}

}  // namespace

}  // namespace platform::linux_layer

namespace platform {

uint32_t RmStartSession(uint32_t* sessionHandle, uint32_t sessionFlags, char16_t* sessionKey) {
    if (sessionHandle == nullptr || sessionKey == nullptr || sessionFlags != 0) return ErrorInvalidParameter;
    unsigned char random[CchRmSessionKey / 2] = {};
    // The key only names the session to other processes, which this system does not offer; a
    // failed read leaves it zero.
    if (::getrandom(random, sizeof random, 0) < 0) std::fill(std::begin(random), std::end(random), 0);
    linux_layer::Sessions& sessions = linux_layer::State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    if (sessions.byHandle.size() >= linux_layer::MaxSessions) return ErrorMaxSessionsReached;
    uint32_t handle = sessions.next;
    while (sessions.byHandle.count(handle)) ++handle;
    sessions.next = handle + 1;
    sessions.byHandle[handle];
    constexpr char16_t HexDigits[] = u"0123456789abcdef";
    for (uint32_t i = 0; i < CchRmSessionKey / 2; ++i) {
        sessionKey[2 * i] = HexDigits[random[i] >> 4];
        sessionKey[2 * i + 1] = HexDigits[random[i] & 0xF];
    }
    sessionKey[CchRmSessionKey] = u'\0';
    *sessionHandle = handle;
    return ErrorSuccess;
}

uint32_t RmRegisterResources(uint32_t sessionHandle, uint32_t fileCount, const char16_t* const* fileNames,
                             uint32_t applicationCount, const RmUniqueProcess* applications,
                             uint32_t serviceCount, const char16_t* const* serviceNames) {
    if ((fileCount > 0 && fileNames == nullptr) || (applicationCount > 0 && applications == nullptr) ||
        (serviceCount > 0 && serviceNames == nullptr))
        return ErrorInvalidParameter;
    for (uint32_t i = 0; i < fileCount; ++i)
        if (fileNames[i] == nullptr) return ErrorInvalidParameter;
    // Each file by its pin; a path that no look-up has pinned yet is looked up and pinned now. A
    // name that is no regular file now is held by nobody.
    std::vector<linux_layer::FileId> files;
    std::vector<linux_layer::Pin> pins;
    for (uint32_t i = 0; i < fileCount; ++i) {
        linux_layer::Pin pin;
        if (linux_layer::PinnedIdentity(Utf16ToBytes(fileNames[i]), pin.id, &pin.version) &&
            !linux_layer::Contains(files, pin.id)) {
            files.push_back(pin.id);
            pins.push_back(pin);
        }
    }
    linux_layer::Sessions& sessions = linux_layer::State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    const auto it = sessions.byHandle.find(sessionHandle);
    if (it == sessions.byHandle.end()) return ErrorInvalidHandle;
    // Processes and services are accepted as on Windows; only files are looked for here.
    for (size_t i = 0; i < files.size(); ++i) {
        if (linux_layer::Contains(it->second.files, files[i])) continue;
        it->second.files.push_back(files[i]);
        it->second.pins.push_back(pins[i]);
    }
    if (it->second.path.empty() && fileCount > 0) it->second.path = fileNames[0];
    it->second.pending.reset();
    return ErrorSuccess;
}

uint32_t RmGetList(uint32_t sessionHandle, uint32_t* procInfoNeeded, uint32_t* procInfo,
                   RmProcessInfo* affectedApps, uint32_t* rebootReasons) {
    if (procInfoNeeded == nullptr || procInfo == nullptr || rebootReasons == nullptr ||
        (*procInfo > 0 && affectedApps == nullptr))
        return ErrorInvalidParameter;
    std::vector<linux_layer::FileId> files;
    std::u16string path;
    std::optional<linux_layer::PendingList> pending;
    {
        linux_layer::Sessions& sessions = linux_layer::State().sessions;
        std::lock_guard<std::mutex> lock(sessions.mutex);
        const auto it = sessions.byHandle.find(sessionHandle);
        if (it == sessions.byHandle.end()) return ErrorInvalidHandle;
        files = it->second.files;
        path = it->second.path;
        pending.swap(it->second.pending);
    }
    const uint32_t capacity = *procInfo;
    // A pending list that keeps fewer holders than this call has room for is read anew.
    if (pending && std::min<size_t>(pending->count, capacity) > pending->entries.size()) pending.reset();
    linux_layer::PendingList list;
    if (pending) {
        list = std::move(*pending);
    } else if (!files.empty()) {
        if (const uint32_t error = linux_layer::ListAndRemember(files, path, capacity, list)) return error;
    }
    const uint32_t count = list.count;
    const uint32_t filled = std::min<uint32_t>({count, capacity, static_cast<uint32_t>(list.entries.size())});
    std::vector<linux_layer::ProcessProof> listed(filled);
    for (uint32_t i = 0; i < filled; ++i) {
        const linux_layer::ListEntry& e = list.entries[i];
        linux_layer::FillEntry(e, affectedApps[i]);
        listed[i] = e.proof;
    }
    *procInfoNeeded = count;
    *procInfo = filled;
    *rebootReasons = list.rebootReasons;

    // The session keeps the holders handed out, for the report and the shutdown, and a list longer
    // than this call had room for, for the call that follows.
    linux_layer::Sessions& sessions = linux_layer::State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    const auto it = sessions.byHandle.find(sessionHandle);
    if (it != sessions.byHandle.end()) {
        it->second.listed = std::move(listed);
        if (count > capacity) it->second.pending = std::move(list);
    }
    return count <= capacity ? ErrorSuccess : ErrorMoreData;
}

uint32_t RmEndSession(uint32_t sessionHandle) {
    bool shutDown = false;
    {
        linux_layer::Sessions& sessions = linux_layer::State().sessions;
        std::lock_guard<std::mutex> lock(sessions.mutex);
        const auto it = sessions.byHandle.find(sessionHandle);
        if (it == sessions.byHandle.end()) return ErrorInvalidHandle;
        shutDown = it->second.shutDown;
        // The list that a query ended with is what its report shows; a shutdown's session lists nothing.
        if (!shutDown) linux_layer::RememberReport(it->second);
        sessions.byHandle.erase(it);
    }
    // The shutdown's session ends after its re-check: so does the hold of interrupting signals.
    if (shutDown) linux_layer::ReleaseInterrupts(linux_layer::State().interrupts);
    return ErrorSuccess;
}

}  // namespace platform
