// A parser for command lines made only of long options ("--name" and "--name value").
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ParsedOptions {
    bool ok = false;
    std::u16string error;
    std::vector<std::pair<std::u16string, std::u16string>> options;  // normalised key, value
    std::vector<std::u16string> positionals;
    std::vector<std::u16string> repeated;

    // Rejects the repeats that `allowedRepeats` does not name. True when nothing is rejected
    // (every repeated key is allowed); false when one is, with the message in `*errorOut` when
    // it is given.
    [[nodiscard]] bool RejectRepeatedOptions(std::u16string* errorOut,
                                             const std::vector<std::u16string>& allowedRepeats) const;
};

[[nodiscard]] ParsedOptions ParseLongOptions(const std::vector<std::u16string>& args,
                                            std::size_t firstIndex,
                                            const std::vector<std::u16string>& flagNames,
                                            const std::vector<std::u16string>& valueNames);

// The name without its leading "-" and "/" characters, with A-Z made lower case.
std::u16string NormalizeOptionKey(const std::u16string& text);

std::vector<std::u16string>::const_iterator FindOptionName(const std::vector<std::u16string>& names,
                                                           const std::u16string& name);
