// The words the user reads after "Kill All Processes": why it failed, or what it did.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"

namespace filelock {

std::u16string ShutdownFailureText(uint32_t code, bool elevated, const KillResult& result,
                                   uint32_t rebootReasons);
std::u16string ShutdownSummaryText(const KillResult& result);

}  // namespace filelock
