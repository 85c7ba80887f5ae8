// Windows: events and waits.
#include "platform/win32/windows_support.h"

#include "platform/sync.h"

namespace platform {
using namespace win32;

// Creates unnamed events with default security, signals them and waits on handles; the wait's raw
// code, such as WAIT_OBJECT_0 or WAIT_TIMEOUT, goes back to the caller.
Handle CreateEventW(bool manualReset, bool initialState) {
    return FromHandle(::CreateEventW(nullptr, manualReset, initialState, nullptr));
}

bool SetEvent(Handle event) { return ::SetEvent(ToHandle(event)) != FALSE; }

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    return ::WaitForSingleObject(ToHandle(handle), milliseconds);
}

}  // namespace platform
