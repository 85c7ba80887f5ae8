// The one reader of numbers in text for the Linux layer: /proc's fields and names, settings.
// Header-only, so that the parsers build alone (the fuzz targets take them without the rest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::linux_layer {

// Reads the digits in `base` (10 or 16) at the front of `text`, which then starts after them. A
// value above `max` fails, unless `saturate`: then it reads as `max`. False without a digit.
inline bool TakeNumber(std::string_view& text, unsigned base, uint64_t& out, uint64_t max = UINT64_MAX,
                       bool saturate = false) {
    size_t i = 0;
    uint64_t value = 0;
    bool over = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (over) continue;
        if (digit > max || value > (max - digit) / base) {
            if (!saturate) return false;
            over = true;
            value = max;
            continue;
        }
        value = value * base + digit;
    }
    if (i == 0) return false;
    text.remove_prefix(i);
    out = value;
    return true;
}

// `text` whole as a decimal number of at most `max`, as TakeNumber reads it: digits only, at least one.
inline bool ParseDecimal(std::string_view text, uint64_t& out, uint64_t max = UINT64_MAX, bool saturate = false) {
    uint64_t value = 0;
    if (!TakeNumber(text, 10, value, max, saturate) || !text.empty()) return false;
    out = value;
    return true;
}

}  // namespace platform::linux_layer
