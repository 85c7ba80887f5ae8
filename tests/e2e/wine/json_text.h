// JSON text for the Wine test tools: a UTF-16 string as a JSON string literal, every unit
// outside printable ASCII written as \uXXXX, so that any window text (a lone surrogate included)
// comes through a Windows program's standard output unchanged.
#pragma once

#include <cstdio>
#include <string>

namespace testtools {

inline std::string JsonString(const wchar_t* text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        const unsigned unit = static_cast<unsigned>(static_cast<unsigned short>(text[i]));
        if (unit == '"') {
            out += "\\\"";
        } else if (unit == '\\') {
            out += "\\\\";
        } else if (unit >= 0x20 && unit < 0x7f) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
            out += escaped;
        }
    }
    return out + "\"";
}

inline std::string JsonString(const std::wstring& text) { return JsonString(text.data(), text.size()); }

}  // namespace testtools
