// Files and paths.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t FileAttributeReadonly = 0x1;
inline constexpr uint32_t FileAttributeHidden = 0x2;
inline constexpr uint32_t FileAttributeDirectory = 0x10;
inline constexpr uint32_t FileAttributeNormal = 0x80;

// As GetFullPathNameW: with a buffer too small (or none) the size needed, terminator included;
// else the count written, terminator excluded; 0 on failure.
uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart);

uint32_t GetFileAttributesW(const char16_t* fileName);

}  // namespace platform
