// The plain-text report of one lock query, as the user reads it.
#pragma once

#include <cstddef>
#include <string>

#include "app/records.h"

namespace filelock {

inline constexpr std::size_t ListedHolderLimit = 3;

std::u16string BuildReportText(const LockReport& report);

}  // namespace filelock
