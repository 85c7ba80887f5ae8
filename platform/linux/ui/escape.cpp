// Linux: the escape rule of every shown text, and its terminal and window forms.
#include "platform/linux/ui/escape.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/common/utf8.h"

namespace platform::linux_layer {
namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Characters that reorder, break or hide what a line shows, though they are not controls: the
// line and paragraph separators, and Unicode's format characters (the bidi controls, the
// invisible joiners, operators and marks, the annotation marks, the tags that can carry hidden
// text).
bool IsLayoutCharacter(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range Format[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& r : Format)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// Bytes above 0x7F for a terminal of 8-bit characters: each one escaped.
void AppendBytes(std::string& out, const std::string& bytes, Charset charset) {
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        if (charset == Charset::EightBit && byte > 0x7F)
            AppendHex(out, "\\x", byte, 2);
        else
            out += b;
    }
}

// Only a CR LF pair of the text itself stays a line break, given as `lineBreak`: a name's CR
// arrives carried (U+DC0D).
std::string Escaped(std::u16string_view text, Charset charset, std::string_view lineBreak) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += lineBreak;
            ++i;
        } else if (u == u'\\') {
            out += "\\\\";
        } else if (u == 0x1B) {
            out += "\\e";
        } else if (u == u'\t') {
            out += "\\t";
        } else if (u == u'\n') {
            out += "\\n";
        } else if (u == u'\r' || u == CarriedCarriageReturn) {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            AppendHex(out, "\\x", u, 2);
        } else if (u >= 0x80 && u <= 0x9F) {
            AppendHex(out, "\\u", u, 4);
        } else if (IsCarriedByte(u) && u - 0xDC00u >= 0x80 && u - 0xDC00u <= 0x9F) {
            AppendHex(out, "\\x", u - 0xDC00u, 2);  // a C1 control to a terminal of 8-bit characters
        } else if (IsCarriedByte(u)) {
            // A name's own byte, as the user's locale shows it.
            AppendBytes(out, std::string(1, static_cast<char>(u - 0xDC00u)), charset);
        } else if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // A character beyond U+FFFF, whole.
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            if (IsLayoutCharacter(c))
                AppendHex(out, "\\U", c, 8);
            else
                AppendBytes(out, Utf16ToBytes(text.substr(i, 2)), charset);
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u) || IsLayoutCharacter(u)) {
            AppendHex(out, "\\u", u, 4);
        } else {
            AppendBytes(out, Utf16ToBytes(text.substr(i, 1)), charset);
        }
    }
    return out;
}

}  // namespace

Charset LocaleCharset() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = ::getenv(variable);
        if (name != nullptr && *name != '\0') break;
        name = nullptr;
    }
    if (name == nullptr) return Charset::EightBit;  // the C locale
    // The codeset the name gives (ll_CC.codeset@modifier), spelt as it may be.
    std::string codeset;
    if (const char* dot = std::strchr(name, '.')) {
        for (const char* c = dot + 1; *c != '\0' && *c != '@'; ++c)
            if (*c != '-' && *c != '_') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    if (codeset == "utf8") return Charset::Utf8;
    if (!codeset.empty()) return Charset::EightBit;
    // A name without a codeset (de_DE, C, POSIX): the codeset its installed locale defines.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return Charset::EightBit;
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    ::freelocale(locale);
    return utf8 ? Charset::Utf8 : Charset::EightBit;
}

std::string ShowableText(std::u16string_view text, Charset charset) { return Escaped(text, charset, "\r\n"); }

std::string ShowableLine(std::string_view bytes, Charset charset) {
    const bool ended = bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
    const std::string_view body = ended ? bytes.substr(0, bytes.size() - 2) : bytes;
    return Escaped(BytesToUtf16(body), charset, "\r\n") + (ended ? "\r\n" : "");  // the bytes carry every CR
}

std::string ShowableInWindow(std::u16string_view text) {
    // What the rule leaves of a name's bytes that are not UTF-8 goes back to carried units, which
    // the toolkit's conversion shows as U+FFFD.
    return Utf16ToDisplayUtf8(BytesToUtf16(Escaped(text, Charset::Utf8, "\n")));
}

}  // namespace platform::linux_layer
