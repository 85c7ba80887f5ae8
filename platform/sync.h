// Events and waits.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform {

inline constexpr uint32_t WaitObject0 = 0x00000000;
inline constexpr uint32_t WaitTimeout = 0x00000102;
inline constexpr uint32_t WaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t Infinite = 0xFFFFFFFF;

// An unnamed event with default security; NullHandle on failure.
Handle CreateEventW(bool manualReset, bool initialState);
bool SetEvent(Handle event);
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);

}  // namespace platform
