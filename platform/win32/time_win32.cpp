// Windows: FILETIME conversions.
#include "platform/win32/windows_support.h"

#include "platform/time.h"

namespace platform {

// Converts file times to local time and to calendar fields through native structures, leaving the
// output untouched on failure.
bool FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) {
    FILETIME in{utc->lowDateTime, utc->highDateTime};
    FILETIME out{};
    if (!::FileTimeToLocalFileTime(&in, &out)) return false;
    *local = {out.dwLowDateTime, out.dwHighDateTime};
    return true;
}

// Splits the value without shifting its time zone, so local fields need FileTimeToLocalFileTime
// first.
bool FileTimeToSystemTime(const FileTime* time, SystemTime* fields) {
    FILETIME in{time->lowDateTime, time->highDateTime};
    SYSTEMTIME st{};
    if (!::FileTimeToSystemTime(&in, &st)) return false;
    *fields = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
               st.wMilliseconds};
    return true;
}

}  // namespace platform
