// The Linux Restart Manager's sessions and the scan behind its list.
#include "platform/linux/rm/sessions.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include "platform/linux/posix/numbers.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/rm/file_identity.h"
#include "platform/linux/rm/process_handles.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/restart_manager.h"

namespace platform::linux_layer {

std::u16string RegisteredPath(uint32_t session) {
    Sessions& sessions = State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    const auto it = sessions.byHandle.find(session);
    return it == sessions.byHandle.end() ? std::u16string() : it->second.path;
}

bool RegisteredFiles(uint32_t session, std::vector<linux_layer::FileId>& files) {
    Sessions& sessions = State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    const auto it = sessions.byHandle.find(session);
    if (it == sessions.byHandle.end()) return false;
    files = it->second.files;
    return true;
}

void MarkShutDown(uint32_t session) {
    Sessions& sessions = State().sessions;
    std::lock_guard<std::mutex> lock(sessions.mutex);
    const auto it = sessions.byHandle.find(session);
    if (it != sessions.byHandle.end()) it->second.shutDown = true;
}

void RememberReport(const Session& session) {
    if (!session.listed) return;
    Reports& reports = State().reports;
    std::lock_guard<std::mutex> lock(reports.mutex);
    for (const Pin& pin : session.pins) {
        const bool shown = std::any_of(reports.byFile.begin(), reports.byFile.end(),
                                       [&pin](const Report& r) { return r.file == pin; });
        if (!shown) reports.byFile.push_back({pin, *session.listed});
    }
}

void ForgetReport(const Pin& pin) {
    Reports& reports = State().reports;
    std::lock_guard<std::mutex> lock(reports.mutex);
    reports.byFile.erase(std::remove_if(reports.byFile.begin(), reports.byFile.end(),
                                        [&pin](const Report& r) { return r.file.id == pin.id; }),
                         reports.byFile.end());
}

void KeepReportedHolders(uint32_t session, std::vector<Holder>& holders) {
    std::vector<Pin> pins;
    std::vector<ProcessProof> shown;
    {
        Sessions& sessions = State().sessions;
        std::lock_guard<std::mutex> lock(sessions.mutex);
        const auto it = sessions.byHandle.find(session);
        if (it != sessions.byHandle.end()) {
            pins = it->second.pins;
            if (it->second.listed) shown = *it->second.listed;
        }
    }
    {
        Reports& reports = State().reports;
        std::lock_guard<std::mutex> lock(reports.mutex);
        bool reported = false;
        std::vector<ProcessProof> fromReports;
        for (const Report& r : reports.byFile) {
            if (std::find(pins.begin(), pins.end(), r.file) == pins.end()) continue;
            reported = true;
            fromReports.insert(fromReports.end(), r.holders.begin(), r.holders.end());
        }
        if (reported) shown.swap(fromReports);
    }
    holders.erase(std::remove_if(holders.begin(), holders.end(),
                                 [&shown](const Holder& h) {
                                     return std::none_of(shown.begin(), shown.end(), [&h](const ProcessProof& l) {
                                         return SameProcess(l, h.proof());
                                     });
                                 }),
                  holders.end());
}

unsigned ScanThreadsSetting() {
    const char* value = std::getenv("CONTROL_SCAN_THREADS");
    if (value == nullptr || *value == '\0') return 0;
    uint64_t threads = 0;  // a larger number reads as the most
    if (!linux_layer::ParseDecimal(value, threads, MaxScanThreads, true)) return 0;
    return static_cast<unsigned>(threads);
}

int FindAndRememberHolders(const std::vector<linux_layer::FileId>& files, std::vector<linux_layer::Holder>& holders,
                   ScanFor purpose) {
    holders.clear();
    if (files.empty()) return 0;
    // The look-ups' children that are still ending are not waited for where /proc numbers them
    // as this process does: the scan goes on, and none of them is a holder (each maps what the
    // control maps). Elsewhere they are reaped first, so that the scan cannot meet them.
    const bool ourNumbers = linux_layer::LiveNumbersAreOurs();
    if (!ourNumbers) linux_layer::ReapLookUps();
    const std::vector<uint32_t> lookUps = ourNumbers ? linux_layer::LookUpsStillEnding() : std::vector<uint32_t>{};
    linux_layer::ProcRoot root = linux_layer::LiveRoot();
    if (purpose == ScanFor::Shutdown) {
        root.detailedHolders = SIZE_MAX;
        root.keepPidfds = !linux_layer::IdentitiesOutliveDescriptors();
    }
    const int failure = linux_layer::FindHolders(root, files, holders, ScanThreadsSetting());
    linux_layer::ReapLookUps();
    if (failure != 0) return failure;
    const auto lookUp = [&lookUps](const linux_layer::Holder& h) {
        return std::find(lookUps.begin(), lookUps.end(), h.pid) != lookUps.end();
    };
    holders.erase(std::remove_if(holders.begin(), holders.end(), lookUp), holders.end());
    // The caller opens each holder next and reads its times and image, one by one: the scan has
    // read them already, in parallel.
    linux_layer::RememberDetails(holders);
    return 0;
}

uint32_t RebootReasonsOf(const std::vector<linux_layer::Holder>& holders) {
    uint32_t reasons = RmRebootReasonNone;
    const uid_t self = ::geteuid();
    // The shutdown never signals these (its own shell, say): they stay whatever the rights.
    const std::vector<uint32_t> ancestors =
        holders.empty() ? std::vector<uint32_t>()
                        : linux_layer::AncestorsIn(linux_layer::LiveRoot(), linux_layer::SelfIn(linux_layer::LiveRoot()));
    for (const auto& h : holders) {
        // Pid 1 is critical also where its type was not read.
        if (h.applicationType == RmCritical || h.pid == 1) reasons |= RmRebootReasonCriticalProcess;
        if (self != 0 && h.ownerUid != self) reasons |= RmRebootReasonPermissionDenied;
        if (std::find(ancestors.begin(), ancestors.end(), h.pid) != ancestors.end())
            reasons |= RmRebootReasonCallerAncestor;
    }
    return reasons;
}

}  // namespace platform::linux_layer
