// Linux: local time from the system's time-zone rules (localtime_r).
#include <ctime>

#include "platform/common/calendar.h"
#include "platform/time.h"

namespace platform {
namespace {
// A FILETIME counts steps of 100 nanoseconds, ten million to the second.
constexpr uint64_t TicksPerSecond = 10000000;
constexpr int64_t UnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
}  // namespace

bool FileTimeToLocalFileTime(const FileTime* utc, FileTime* local) {
    if (utc == nullptr || local == nullptr) return false;
    const uint64_t value = JoinFileTime(*utc);
    // Signed before the subtraction, so that times before 1970 become negative: value 0 gives
    // -11644473600.
    const time_t seconds = static_cast<time_t>(static_cast<int64_t>(value / TicksPerSecond) - UnixEpochSeconds);
    struct tm fields {};
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    // The offset in force at that moment, daylight saving included. Nine hours east is 32400
    // seconds, or 324000000000 ticks; it shifts the full value, so fractions of a second survive.
    const int64_t bias = static_cast<int64_t>(fields.tm_gmtoff) * static_cast<int64_t>(TicksPerSecond);
    return ShiftFileTime(value, bias, *local);
}

bool FileTimeToSystemTime(const FileTime* time, SystemTime* fields) {
    // No zone is applied: the fields are in whatever time was passed in.
    return time != nullptr && fields != nullptr && SplitFileTime(JoinFileTime(*time), *fields);
}

}  // namespace platform
