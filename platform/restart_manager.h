// The Restart Manager: sessions, registered files and the list of processes that use them.
#pragma once

#include <cstdint>

#include "platform/errors.h"
#include "platform/time.h"

namespace platform {

inline constexpr uint32_t ErrorMaxSessionsReached = 353;

inline constexpr uint32_t CchRmSessionKey = 32;  // CCH_RM_SESSION_KEY
inline constexpr uint32_t CchRmMaxAppName = 255;
inline constexpr uint32_t CchRmMaxSvcName = 63;

// RM_APP_TYPE
inline constexpr uint32_t RmUnknownApp = 0;
inline constexpr uint32_t RmMainWindow = 1;
inline constexpr uint32_t RmOtherWindow = 2;
inline constexpr uint32_t RmService = 3;
inline constexpr uint32_t RmExplorer = 4;
inline constexpr uint32_t RmConsole = 5;
inline constexpr uint32_t RmCritical = 1000;

// RM_APP_STATUS
inline constexpr uint32_t RmStatusUnknown = 0x0;
inline constexpr uint32_t RmStatusRunning = 0x1;

// RM_REBOOT_REASON
inline constexpr uint32_t RmRebootReasonNone = 0x0;
inline constexpr uint32_t RmRebootReasonPermissionDenied = 0x1;
inline constexpr uint32_t RmRebootReasonSessionMismatch = 0x2;
inline constexpr uint32_t RmRebootReasonCriticalProcess = 0x4;
inline constexpr uint32_t RmRebootReasonCriticalService = 0x8;
inline constexpr uint32_t RmRebootReasonDetectedSelf = 0x10;
// Not one of the system's: the Linux stand-in's own, for a holder that is one of the control's
// ancestors (the shell that started it, say), which it never shuts down. Windows never sets it.
inline constexpr uint32_t RmRebootReasonCallerAncestor = 0x80000000;

// Not one of the system's: the most processes a report lists, and so the largest capacity the
// control gives RmGetList. The Linux stand-in reads the details of that many holders while it
// scans, so that the list a report takes is answered from the scan itself.
inline constexpr uint32_t RmMaxListedProcesses = 4096;

// RM_UNIQUE_PROCESS: a process identifier and the start time that tells reused identifiers apart.
struct RmUniqueProcess {
    uint32_t processId = 0;
    FileTime processStartTime;
};

// RM_PROCESS_INFO; the names are NUL-terminated within their arrays, as the system fills them.
struct RmProcessInfo {
    RmUniqueProcess process;
    char16_t appName[CchRmMaxAppName + 1] = {};
    char16_t serviceShortName[CchRmMaxSvcName + 1] = {};
    uint32_t applicationType = RmUnknownApp;
    uint32_t appStatus = RmStatusUnknown;
    uint32_t tsSessionId = 0;
    bool restartable = false;
};

// `sessionKey` receives CchRmSessionKey characters and a terminator.
uint32_t RmStartSession(uint32_t* sessionHandle, uint32_t sessionFlags, char16_t* sessionKey);

uint32_t RmRegisterResources(uint32_t sessionHandle, uint32_t fileCount, const char16_t* const* fileNames,
                             uint32_t applicationCount, const RmUniqueProcess* applications,
                             uint32_t serviceCount, const char16_t* const* serviceNames);

// `procInfo` is in: the capacity of `affectedApps`, out: the entries filled. When the capacity
// is too small the answer is ErrorMoreData with the count needed in `procInfoNeeded`.
uint32_t RmGetList(uint32_t sessionHandle, uint32_t* procInfoNeeded, uint32_t* procInfo,
                   RmProcessInfo* affectedApps, uint32_t* rebootReasons);

uint32_t RmEndSession(uint32_t sessionHandle);

// The shutdown of the processes that use the session's registered files.
inline constexpr uint32_t ErrorFailNoActionReboot = 350;  // nothing was shut down: a restart is needed
inline constexpr uint32_t ErrorFailShutdown = 351;        // some could not be shut down
inline constexpr uint32_t RmForceShutdown = 0x1;          // RM_SHUTDOWN_TYPE

// RM_WRITE_STATUS_CALLBACK: the progress in percent.
using RmWriteStatusCallback = void (*)(uint32_t percentComplete);

// Blocks until what uses the files is shut down, or it is known that some of it cannot be.
uint32_t RmShutdown(uint32_t sessionHandle, uint32_t actionFlags, RmWriteStatusCallback statusCallback);

}  // namespace platform
