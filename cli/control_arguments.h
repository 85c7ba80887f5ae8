// The control's own command line: "--input <file>" and the flag "--admin".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records.h"

// The arguments, or nothing with the reason in `*errorOut` (when given). `args[0]` is the
// program name and is never examined.
[[nodiscard]] std::optional<ControlArguments> ParseControlArguments(
    const std::vector<std::u16string>& args, std::u16string* errorOut);
