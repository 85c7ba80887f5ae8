// The one number format of every message: decimal digits, no sign, grouping or leading zeros.
#pragma once

#include <cstdint>
#include <string>

inline std::u16string Decimal(uint64_t value) {
    char16_t digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::u16string out;
    while (n > 0) out += digits[--n];
    return out;
}

// How a Windows result code ends a message: "(error ", the code, ")."
inline std::u16string ErrorSuffix(uint32_t code) { return u"(error " + Decimal(code) + u")."; }
