// Time conversions: FILETIME values (100 ns since 1601-01-01 UTC) to local calendar fields.
#pragma once

#include <cstdint>

namespace platform {

struct FileTime {
    uint32_t lowDateTime = 0;
    uint32_t highDateTime = 0;
};

struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

bool FileTimeToLocalFileTime(const FileTime* utc, FileTime* local);
bool FileTimeToSystemTime(const FileTime* time, SystemTime* fields);

}  // namespace platform
