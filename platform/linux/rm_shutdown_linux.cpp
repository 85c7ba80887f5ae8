// Linux: RmShutdown, by a fresh scan of /proc and signals sent through process handles to the
// holders that the report showed.
#include "platform/linux/rm/shutdown.h"

#include <cstdint>
#include <vector>

#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/posix/windows_error.h"
#include "platform/linux/proc/lineage.h"
#include "platform/linux/rm/sessions.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/linux/ui/progress.h"
#include "platform/restart_manager.h"

namespace platform {
namespace {

constexpr uint32_t RmShutdownOnlyRegistered = 0x10;

}  // namespace

uint32_t RmShutdown(uint32_t sessionHandle, uint32_t actionFlags, RmWriteStatusCallback statusCallback) {
    if ((actionFlags & ~(RmForceShutdown | RmShutdownOnlyRegistered)) != 0)
        return ErrorInvalidParameter;
    std::vector<linux_layer::FileId> files;
    if (!linux_layer::RegisteredFiles(sessionHandle, files)) return ErrorInvalidHandle;
    // Signals held back for this shutdown are released when its session ends, after the re-check.
    linux_layer::MarkShutDown(sessionHandle);
    // What holds the registered files now (a holder that has gone since the report is no target);
    // the files are the ones that were reported, even if their paths have been pointed elsewhere since.
    std::vector<linux_layer::Holder> holders;
    // Every holder with its identity, so that each one signalled is the process the scan proved.
    if (const int error = linux_layer::FindAndRememberHolders(files, holders, linux_layer::ScanFor::Shutdown))
        return linux_layer::ScanFailureError(error);
    // Of those, only the processes that the report showed: one that began to hold the file since
    // is left alone, and the re-check counts it as remaining.
    linux_layer::KeepReportedHolders(sessionHandle, holders);
    // From here, before the first signal is sent, the control sees the shutdown and its
    // re-check through: its terminal may be a holder's and vanish with it.
    linux_layer::HoldInterrupts(linux_layer::State().interrupts);
    linux_layer::Stopped stopped = linux_layer::Stopped::All;
    {
        linux_layer::Progress progress(linux_layer::Activity::Closing, linux_layer::RegisteredPath(sessionHandle), {});
        stopped = linux_layer::StopHolders(linux_layer::LiveRoot(), holders, (actionFlags & RmForceShutdown) != 0,
                                          [&progress](size_t closed, size_t of) { progress.Count(closed, of); });
    }
    if (statusCallback != nullptr) statusCallback(100);
    switch (stopped) {
        case linux_layer::Stopped::All: return ErrorSuccess;
        case linux_layer::Stopped::SomeRemain: return ErrorFailShutdown;
        case linux_layer::Stopped::NoneTouched: break;
    }
    return ErrorFailNoActionReboot;
}

}  // namespace platform
