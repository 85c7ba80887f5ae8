// Windows: RmShutdown forwards to the Restart Manager (rstrtmgr).
#include "platform/win32/windows_support.h"

#include <restartmanager.h>

#include <type_traits>

#include "platform/restart_manager.h"

namespace platform {

// Hands a Restart Manager shutdown to rstrtmgr. This check stops the build if the two callback
// types differ, since RmShutdown passes the pointer on without a cast.
static_assert(std::is_same_v<RmWriteStatusCallback, RM_WRITE_STATUS_CALLBACK>,
              "the status callback is passed through unchanged");

uint32_t RmShutdown(uint32_t sessionHandle, uint32_t actionFlags, RmWriteStatusCallback statusCallback) {
    return ::RmShutdown(sessionHandle, actionFlags, statusCallback);
}

}  // namespace platform
