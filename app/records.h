// The records that pass between the parts of the control, and the shapes of its three operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_codes.h"

struct ControlArguments {
    // ParseControlArguments stores the resolved full path here, with trailing separators trimmed
    // unless it is a root, not the text as typed.
    std::u16string inputPath;
    bool admin = false;
};

namespace filelock {

struct LockHolder {
    std::u16string typeLabel;
    std::u16string displayName;
    uint32_t pid = 0;
    bool startTimeKnown = false;
    uint64_t startTime = 0;
    std::u16string executable;
    bool executableKnown = false;
    bool pidReused = false;
};

struct LockReport {
    bool ok = false;
    // Starts as a failure together with ok, so a report handed back before it is filled in counts
    // as failed rather than as a file without holders.
    int32_t exitCode = ExitFailure;
    std::u16string message;
    std::u16string path;
    std::vector<LockHolder> holders;
    bool truncated = false;
    bool elevated = false;
    uint32_t rebootReasons = 0;
};

enum class ReportAction : int32_t {
    Close = 0,
    Kill = 1,
    Unavailable = 2,
};

struct KillResult {
    bool ok = false;
    int32_t exitCode = ExitFailure;
    std::u16string message;
    uint64_t closedCount = 0;
    uint64_t remainingCount = 0;
    // remainingCount is zero by default, so this flag is needed to tell a count of none left from
    // a count that was not taken.
    bool remainingChecked = false;
};

}  // namespace filelock

namespace WinProc {

struct ElevationOutcome {
    bool completed = false;
    bool started = false;
    bool cancelled = false;
    std::u16string message;
};

}  // namespace WinProc

using LockQuery = std::function<filelock::LockReport(const std::u16string&)>;
using ReportPresenter =
    std::function<filelock::ReportAction(const filelock::LockReport&, const std::u16string&)>;
using KillOperation = std::function<filelock::KillResult(const std::u16string&)>;
