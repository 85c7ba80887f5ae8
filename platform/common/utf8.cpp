#include "platform/common/utf8.h"

#include <cstdint>

namespace {

// Length of the valid UTF-8 sequence at `i` and its code point, or 0 when the byte there does
// not start one (overlong forms, encoded surrogates and values past U+10FFFF are not valid).
size_t DecodeOne(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool ConvertsByteForByte(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    return true;
}

std::u16string BytesToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t len = DecodeOne(bytes, i, cp);
        // A carriage return from the system is carried like a byte that is not UTF-8, so that
        // with a line feed it can never pass for a line end of the program's own texts.
        if (len == 0 || bytes[i] == '\r') {
            out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(bytes[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

namespace {

// The code point at `i` (a surrogate pair taken whole) and how many units it used; a surrogate
// that is not half of a pair is returned as itself.
size_t NextCodePoint(std::u16string_view text, size_t i, char32_t& cp) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        return 2;
    }
    cp = u;
    return 1;
}

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// UTF-16 as bytes: `append` writes each code point of `text`, a lone surrogate among them.
template <typename Append>
std::string EachCodePoint(std::u16string_view text, const Append& append) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += NextCodePoint(text, i, cp);
        append(out, cp);
    }
    return out;
}

}  // namespace

bool IsCarriedByte(char32_t cp) { return (cp >= 0xDC80 && cp <= 0xDCFF) || cp == CarriedCarriageReturn; }

std::string Utf16ToBytes(std::u16string_view text) {
    return EachCodePoint(text, [](std::string& out, char32_t cp) {
        if (IsCarriedByte(cp))
            out += static_cast<char>(cp - 0xDC00);  // an escaped byte goes back as itself
        else
            AppendUtf8(out, cp);  // any other lone surrogate in its three-byte form
    });
}

std::string Utf16ToDisplayUtf8(std::u16string_view text) {
    return EachCodePoint(text, [](std::string& out, char32_t cp) {
        if (cp == CarriedCarriageReturn) cp = u'\r';  // plain text for the toolkit, as it came
        AppendUtf8(out, IsSurrogate(cp) ? 0xFFFD : cp);
    });
}

int ConvertWithSizeRule(const char16_t* text, int length, char* out, int outSize) {
    if (text == nullptr || length <= 0) return 0;
    const std::string bytes = Utf16ToBytes(std::u16string_view(text, static_cast<size_t>(length)));
    if (outSize == 0) return static_cast<int>(bytes.size());
    if (out == nullptr || static_cast<size_t>(outSize) < bytes.size()) return 0;
    bytes.copy(out, bytes.size());
    return static_cast<int>(bytes.size());
}
