// The fake: RmShutdown answers from the script, records the call and lets the test change the
// system as a real shutdown would.
#include <algorithm>

#include "platform/fake/fake_restart_manager.h"
#include "platform/fake/fake_system.h"
#include "platform/restart_manager.h"

namespace platform {

uint32_t RmShutdown(uint32_t sessionHandle, uint32_t actionFlags, RmWriteStatusCallback statusCallback) {
    fake::RestartManagerScript& rm = fake::Current().restartManager;
    fake::RmCall call{};
    call.kind = fake::RmCall::Kind::Shutdown;
    call.session = sessionHandle;
    call.flags = actionFlags;
    call.callbackGiven = statusCallback != nullptr;
    const bool active = std::find(rm.activeSessions.begin(), rm.activeSessions.end(), sessionHandle) !=
                        rm.activeSessions.end();
    if (!active) {
        call.result = ErrorInvalidHandle;
    } else if (!rm.shutdownResults.empty()) {
        call.result = rm.shutdownResults.front();
        rm.shutdownResults.pop_front();
    } else {
        call.result = ErrorSuccess;
    }
    rm.calls.push_back(call);
    if (active && rm.onShutdown) rm.onShutdown();
    return call.result;
}

}  // namespace platform
