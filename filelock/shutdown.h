// "Kill All Processes": force-close every holder of one file, then look again.
#pragma once

#include <string>

#include "app/records.h"

namespace filelock {

// Queries the holders afresh, asks the Restart Manager to force-close them and counts, from a
// second query, what was closed and what remains. Failures come back in the result.
[[nodiscard]] KillResult ShutdownHolders(const std::u16string& path);

// Whether `after`, listed by the re-check, may be the same process as `before`, listed by the
// first query: the same identifier, and equal start times unless either one is unknown.
bool SameHolder(const LockHolder& before, const LockHolder& after);

}  // namespace filelock
