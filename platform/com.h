// The COM apartment of the calling thread.
#pragma once

#include <cstdint>

namespace platform {

using HResult = int32_t;
inline constexpr HResult SOk = 0;
inline constexpr HResult SFalse = 1;
inline constexpr uint32_t CoinitApartmentThreaded = 0x2;
inline constexpr uint32_t CoinitDisableOle1Dde = 0x4;

inline bool Succeeded(HResult hr) { return hr >= 0; }

HResult CoInitializeEx(void* reserved, uint32_t coInit);
void CoUninitialize();

}  // namespace platform
