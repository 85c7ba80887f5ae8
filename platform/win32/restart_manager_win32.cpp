// Windows: the Restart Manager (rstrtmgr.dll), its records converted at the call.
#include "platform/win32/windows_support.h"

#include <restartmanager.h>

#include <vector>

#include "platform/restart_manager.h"

namespace platform {
using namespace win32;

// Runs Restart Manager sessions: RmStartSession yields the session handle, RmRegisterResources
// names the files, processes and services of interest, RmGetList reports who uses them, and
// RmEndSession closes the session. Process records are rebuilt field by field between the
// platform's and the native layout, while the system's result codes pass through unchanged.
uint32_t RmStartSession(uint32_t* sessionHandle, uint32_t sessionFlags, char16_t* sessionKey) {
    DWORD handle = 0;
    // The system writes the session key into the caller's buffer, which needs room for
    // CCH_RM_SESSION_KEY characters and the terminator.
    const DWORD result = ::RmStartSession(&handle, sessionFlags, as_wcstr(sessionKey));
    if (result == ERROR_SUCCESS && sessionHandle) *sessionHandle = handle;
    return result;
}

uint32_t RmRegisterResources(uint32_t sessionHandle, uint32_t fileCount, const char16_t* const* fileNames,
                             uint32_t applicationCount, const RmUniqueProcess* applications,
                             uint32_t serviceCount, const char16_t* const* serviceNames) {
    std::vector<LPCWSTR> files, services;
    // Only the pointers are copied, so the caller's strings must stay valid until the call below
    // returns.
    for (uint32_t i = 0; i < fileCount && fileNames; ++i) files.push_back(as_wcstr(fileNames[i]));
    for (uint32_t i = 0; i < serviceCount && serviceNames; ++i) services.push_back(as_wcstr(serviceNames[i]));
    std::vector<RM_UNIQUE_PROCESS> apps;
    for (uint32_t i = 0; i < applicationCount && applications; ++i) {
        RM_UNIQUE_PROCESS p{};
        // The id alone does not name a process, since Windows reuses ids; the start time beside it
        // tells two holders of one id apart.
        p.dwProcessId = applications[i].processId;
        p.ProcessStartTime.dwLowDateTime = applications[i].processStartTime.lowDateTime;
        p.ProcessStartTime.dwHighDateTime = applications[i].processStartTime.highDateTime;
        apps.push_back(p);
    }
    return ::RmRegisterResources(sessionHandle, fileCount, fileCount ? files.data() : nullptr,
                                 applicationCount, applicationCount ? apps.data() : nullptr, serviceCount,
                                 serviceCount ? services.data() : nullptr);
}

uint32_t RmGetList(uint32_t sessionHandle, uint32_t* procInfoNeeded, uint32_t* procInfo,
                   RmProcessInfo* affectedApps, uint32_t* rebootReasons) {
    UINT needed = procInfoNeeded ? *procInfoNeeded : 0;
    // procInfo is read here as the buffer's capacity in entries and overwritten at the end with
    // the number filled.
    UINT filled = procInfo ? *procInfo : 0;
    DWORD reasons = rebootReasons ? *rebootReasons : 0;
    std::vector<RM_PROCESS_INFO> buffer(filled);  // zero-filled, as the caller's
    static_assert(sizeof(RM_PROCESS_INFO::strAppName) / sizeof(WCHAR) == CchRmMaxAppName + 1, "app name");
    static_assert(sizeof(RM_PROCESS_INFO::strServiceShortName) / sizeof(WCHAR) == CchRmMaxSvcName + 1,
                  "service name");
    // A capacity of zero sends a null buffer, the usual first call to learn the size: if anything
    // is affected, the answer is ERROR_MORE_DATA with the count in needed.
    const DWORD result = ::RmGetList(sessionHandle, procInfoNeeded ? &needed : nullptr,
                                     procInfo ? &filled : nullptr, buffer.empty() ? nullptr : buffer.data(),
                                     rebootReasons ? &reasons : nullptr);
    if (procInfoNeeded) *procInfoNeeded = needed;
    if (rebootReasons) *rebootReasons = reasons;
    // The whole buffer goes back, as the system left it: the caller may read it after
    // ERROR_MORE_DATA as well.
    if (affectedApps && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)) {
        // The loop runs over the capacity passed in, not over filled, so affectedApps must have
        // room for that many. With 16 passed in and two filled, all 16 are written and the last 14
        // are zero.
        for (size_t i = 0; i < buffer.size(); ++i) {
            const RM_PROCESS_INFO& in = buffer[i];
            RmProcessInfo& out = affectedApps[i];
            out.process.processId = in.Process.dwProcessId;
            out.process.processStartTime = {in.Process.ProcessStartTime.dwLowDateTime,
                                            in.Process.ProcessStartTime.dwHighDateTime};
            // The bound is inclusive to take the terminator's place along; the size checks above
            // keep this index inside the native array.
            for (size_t k = 0; k <= CchRmMaxAppName; ++k) out.appName[k] = static_cast<char16_t>(in.strAppName[k]);
            for (size_t k = 0; k <= CchRmMaxSvcName; ++k)
                out.serviceShortName[k] = static_cast<char16_t>(in.strServiceShortName[k]);
            out.applicationType = static_cast<uint32_t>(in.ApplicationType);
            out.appStatus = in.AppStatus;
            out.tsSessionId = in.TSSessionId;
            out.restartable = in.bRestartable != FALSE;
        }
    }
    if (procInfo) *procInfo = filled;
    return result;
}

uint32_t RmEndSession(uint32_t sessionHandle) { return ::RmEndSession(sessionHandle); }

}  // namespace platform
