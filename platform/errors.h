// The Windows system error codes that the platform's calls answer with, on every platform, and
// the calling thread's last-error value that carries them.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t ErrorSuccess = 0;
inline constexpr uint32_t ErrorFileNotFound = 2;
inline constexpr uint32_t ErrorPathNotFound = 3;
inline constexpr uint32_t ErrorTooManyOpenFiles = 4;
inline constexpr uint32_t ErrorAccessDenied = 5;
inline constexpr uint32_t ErrorInvalidHandle = 6;
inline constexpr uint32_t ErrorNotEnoughMemory = 8;
inline constexpr uint32_t ErrorOutOfMemory = 14;
inline constexpr uint32_t ErrorGenFailure = 31;
inline constexpr uint32_t ErrorSharingViolation = 32;
inline constexpr uint32_t ErrorInvalidParameter = 87;
inline constexpr uint32_t ErrorSemTimeout = 121;
inline constexpr uint32_t ErrorInsufficientBuffer = 122;
inline constexpr uint32_t ErrorBadExeFormat = 193;
inline constexpr uint32_t ErrorFilenameExcedRange = 206;
inline constexpr uint32_t ErrorMoreData = 234;
inline constexpr uint32_t ErrorDirectory = 267;
inline constexpr uint32_t ErrorFileInvalid = 1006;
inline constexpr uint32_t ErrorProcessAborted = 1067;
inline constexpr uint32_t ErrorNoAssociation = 1155;
inline constexpr uint32_t ErrorCancelled = 1223;
inline constexpr uint32_t ErrorCantResolveFilename = 1921;

uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace platform
