// What every fuzz target shares: turning fuzz bytes into the control's text, and a check that
// stops the run with a readable message (assert may be compiled out, a trap says nothing).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/common/utf8.h"

namespace fuzz {

// UTF-16 units as hex, so that a failing check shows lone surrogates, CR and NUL plainly.
inline std::string Show(std::u16string_view text) {
    std::string out = "\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out += static_cast<char>(c);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

// Bytes as the Linux control takes them from the system: lossless UTF-8, so every byte string is
// some text and the fuzzer's ASCII mutations ("--", "\\", ":") land as themselves.
inline std::u16string Text(std::string_view bytes) { return BytesToUtf16(bytes); }

inline std::u16string ConsumeText(FuzzedDataProvider& data, size_t maxBytes) {
    return Text(data.ConsumeRandomLengthString(maxBytes));
}

// Raw UTF-16 units, two bytes each (little endian), for targets where every unit value counts.
inline std::u16string Units(std::string_view bytes) {
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    return out;
}

// The bytes cut at every NUL into fields, each decoded as Text: the seed files stay readable
// (printf 'x\0--input\0a.txt').
inline std::vector<std::u16string> Fields(std::string_view bytes) {
    std::vector<std::u16string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = bytes.find('\0', start);
        out.push_back(Text(bytes.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

inline bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail) \
    ((condition) ? (void)0 : ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)))
