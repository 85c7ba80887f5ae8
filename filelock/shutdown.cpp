#include "filelock/shutdown.h"

#include <algorithm>

#include "app/elevation.h"
#include "cli/paths.h"
#include "filelock/lock_query.h"
#include "filelock/shutdown_texts.h"
#include "platform/errors.h"
#include "platform/restart_manager.h"

namespace filelock {
namespace {

// Both counts cover only what the two (capped) lists hold. A re-check holder is not used up by
// a match: one process that may be several earlier holders keeps all of them present.
void CountFromRecheck(const LockReport& first, const LockReport& recheck, KillResult& result) {
    uint64_t closed = 0;
    for (const LockHolder& before : first.holders) {
        const bool present = std::any_of(recheck.holders.begin(), recheck.holders.end(),
                                         [&](const LockHolder& after) { return SameHolder(before, after); });
        if (!present) ++closed;
    }
    result.closedCount = closed;
    result.remainingCount = recheck.holders.size();
}

}  // namespace

bool SameHolder(const LockHolder& before, const LockHolder& after) {
    if (before.pid != after.pid) return false;
    // Without both start times a reused identifier cannot be told apart: assume it is the same.
    return !before.startTimeKnown || !after.startTimeKnown || before.startTime == after.startTime;
}

KillResult ShutdownHolders(const std::u16string& path) {
    KillResult result;
    result.message = RegularFileRejection(path, FileCheck::AfterReport);
    if (!result.message.empty()) {
        result.exitCode = ExitNotRegularFile;
        return result;
    }

    // The report the user saw may be stale: act on what holds the file now.
    const LockReport first = QueryLocks(path, FileCheck::AfterReport);
    if (!first.ok) {
        result.exitCode = first.exitCode;
        result.message = first.message;
        return result;
    }
    if (first.holders.empty()) {
        result.ok = true;
        result.exitCode = ExitSuccess;
        result.remainingChecked = true;
        return result;
    }

    RestartManagerSession session;
    const ExitCode failed =
        session.openFor(path).Failure(u"the Restart Manager is not available for shutdown ",
                                      u"the file could not be registered for shutdown ", result.message);
    if (failed != ExitSuccess) {
        result.exitCode = failed;
        session.end();  // a no-op when the start failed
        return result;
    }

    const uint32_t code = platform::RmShutdown(session.handle(), platform::RmForceShutdown, nullptr);
    const bool elevated = code != platform::ErrorSuccess && IsProcessElevated();
    // Only these three answers say what became of the holders, so only they are looked at again.
    // The re-check runs while this session is still open; it opens and ends one of its own.
    const bool rechecked = code == platform::ErrorSuccess || code == platform::ErrorFailShutdown ||
                           code == platform::ErrorFailNoActionReboot;
    const LockReport recheck = rechecked ? QueryLocks(path, FileCheck::AfterReport) : LockReport{};
    // After 350 nothing was shut down: the re-check gives the reboot reasons, not counts.
    if (rechecked && code != platform::ErrorFailNoActionReboot) {
        result.remainingChecked = recheck.ok;
        if (recheck.ok) CountFromRecheck(first, recheck, result);
    }
    if (code == platform::ErrorSuccess) {
        // A re-check that failed is no failure of the shutdown; the summary says it is unknown.
        result.ok = true;
        result.exitCode = ExitSuccess;
    } else {
        const bool freshReasons = code == platform::ErrorFailNoActionReboot && recheck.ok;
        result.exitCode = ExitFailure;
        result.message = ShutdownFailureText(code, elevated, result,
                                             freshReasons ? recheck.rebootReasons : first.rebootReasons);
    }
    session.end();
    return result;
}

}  // namespace filelock
