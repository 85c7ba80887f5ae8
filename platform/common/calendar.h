// Calendar fields of a FILETIME value, worked out without the system, as FileTimeToSystemTime.
#pragma once

#include <cstdint>

#include "platform/time.h"

// False for values of 0x8000000000000000 and above, which the system rejects too.
bool SplitFileTime(uint64_t value, platform::SystemTime& fields);

// `value` moved by `biasTicks` (local time minus UTC); false when the result would fall before
// 1601 or past the last value that can be split into calendar fields.
bool ShiftFileTime(uint64_t value, int64_t biasTicks, platform::FileTime& shifted);

inline uint64_t JoinFileTime(const platform::FileTime& t) {
    return (static_cast<uint64_t>(t.highDateTime) << 32) | t.lowDateTime;
}
inline platform::FileTime MakeFileTime(uint64_t value) {
    return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}
