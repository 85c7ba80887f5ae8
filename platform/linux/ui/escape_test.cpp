// What a terminal or a window is given of a text: nothing that steers it, no line that a name
// forged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/common/utf8.h"
#include "platform/linux/ui/escape.h"

namespace {

using platform::linux_layer::ShowableLine;
using platform::linux_layer::ShowableText;

constexpr auto Utf8 = platform::linux_layer::Charset::Utf8;
constexpr auto EightBit = platform::linux_layer::Charset::EightBit;

// Each row goes through the three forms of the rule. How the text is made matters: a CR LF typed
// in a UTF-16 literal is the program's own line break and stays one, while BytesToUtf16("a\r\nb")
// carries the CR as U+DC0D, so the pair is no longer seen and \r and \n are shown.
TEST(EscapedText, EveryControlCharacterIsShownEscaped) {
    struct Case {
        const char* what;
        std::u16string text;
        // A byte that is not UTF-8 stays raw here unless it lies in 0x80..0x9F: of E9 9B FF only
        // 9B is escaped.
        std::string utf8;      // as a UTF-8 terminal is given it
        std::string eightBit;  // as a terminal of 8-bit characters is given it
        // As a window is given it (GTK takes only UTF-8, and a line feed ends a line), where
        // that is not `utf8`.
        const char* window = nullptr;
    } const cases[] = {
        {"printable text and UTF-8", u"caf\u00e9 \u2603 \U0001F512 ~", "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x94\x92 ~",
         "caf\\xc3\\xa9 \\xe2\\x98\\x83 \\xf0\\x9f\\x94\\x92 ~"},
        {"the texts' own CR LF stays a line break", u"a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n", "a\n\nb\n"},
        {"a line feed alone", u"a\nb", "a\\nb", "a\\nb"},
        {"a carriage return alone", u"a\rb", "a\\rb", "a\\rb"},
        {"a CR LF inside a name", BytesToUtf16("a\r\nb"), "a\\r\\nb", "a\\r\\nb"},
        {"escape, tab and the rest of C0", u"\x1b[2J\t\x01\x07", "\\e[2J\\t\\x01\\x07", "\\e[2J\\t\\x01\\x07"},
        {"DEL", u"a\x7f", "a\\x7f", "a\\x7f"},
        {"C1 controls, CSI among them", u"\u0085\u009b1m", "\\u0085\\u009b1m", "\\u0085\\u009b1m"},
        {"a backslash stays unambiguous", u"\\e is not ESC", "\\\\e is not ESC", "\\\\e is not ESC"},
        {"bytes of a name that are not UTF-8", BytesToUtf16("caf\xe9\x9b\xff"), "caf\xe9\\x9b\xff",
         "caf\\xe9\\x9b\\xff", "caf\xef\xbf\xbd\\x9b\xef\xbf\xbd"},
        {"a lone surrogate", std::u16string(u"a") + char16_t(0xD800), "a\\ud800", "a\\ud800"},
        {"a right-to-left override that turns exe.pdf round", u"inv\u202Efdp.exe", "inv\\u202efdp.exe",
         "inv\\u202efdp.exe"},
        {"line and paragraph separators", u"a\u2028PID:  1\u2029b", "a\\u2028PID:  1\\u2029b",
         "a\\u2028PID:  1\\u2029b"},
        {"the other bidi controls", u"\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
         "\\u200e\\u200f\\u061c\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069",
         "\\u200e\\u200f\\u061c\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"invisible format characters", u"a\u200bb\u200cc\u200dd\u2060e\ufeff",
         "a\\u200bb\\u200cc\\u200dd\\u2060e\\ufeff", "a\\u200bb\\u200cc\\u200dd\\u2060e\\ufeff"},
        {"the other format characters, those beyond U+FFFF too (tags can spell hidden text)",
         u"a\u00adb\u2061c\u206ad\ufff9e\U000E0041f",
         "a\\u00adb\\u2061c\\u206ad\\ufff9e\\U000e0041f", "a\\u00adb\\u2061c\\u206ad\\ufff9e\\U000e0041f"},
        {"their neighbours are shown as they are", u"\u200a\u2010\u2027\u202f\u2065\ufefe\U0001F600",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbb\xbe\xf0\x9f\x98\x80",
         "\\xe2\\x80\\x8a\\xe2\\x80\\x90\\xe2\\x80\\xa7\\xe2\\x80\\xaf\\xe2\\x81\\xa5\\xef\\xbb\\xbe"
         "\\xf0\\x9f\\x98\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowableText(c.text, Utf8), c.utf8) << c.what;
        EXPECT_EQ(ShowableText(c.text, EightBit), c.eightBit) << c.what;
        // A null `window` must be tested before use, since a std::string cannot be made from it.
        // The raw E9 that the rule leaves is expected here as EF BF BD, which is U+FFFD.
        EXPECT_EQ(platform::linux_layer::ShowableInWindow(c.text), c.window ? c.window : c.utf8) << c.what;
    }
}

// ShowableLine sets aside one CR LF at the very end and escapes the rest, whose CRs BytesToUtf16
// carries. So in "a\r\nb\r\n" the first pair is shown as \r\n in letters and the last one ends the
// line.
TEST(EscapedText, AStandardErrorLineKeepsOnlyItsEnd) {
    struct Case {
        const char* what;
        std::string bytes;
        // Expected for the UTF-8 charset alone; the 8-bit one has its own check below the loop.
        std::string shown;
    } const cases[] = {
        {"a plain line", "unknown option: --bogus\r\n", "unknown option: --bogus\r\n"},
        {"a name's CR LF and escape", "file: /tmp/a\r\nb\x1b[8m\r\n", "file: /tmp/a\\r\\nb\\e[8m\r\n"},
        {"the truncation marker's line feed", "x\n[... truncated, 1 characters omitted]\r\n",
         "x\\n[... truncated, 1 characters omitted]\r\n"},
        {"bytes that are not UTF-8", "f\xe9\x9b\r\n", "f\xe9\\x9b\r\n"},
        {"a bidi override", "file: /tmp/inv\xe2\x80\xae""fdp.exe\r\n", "file: /tmp/inv\\u202efdp.exe\r\n"},
        {"no line end", "a\rb", "a\\rb"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowableLine(c.bytes, Utf8), c.shown) << c.what;
    // The same two bytes would stay a whole character under Utf8; here each is above 0x7F and is
    // escaped by itself.
    EXPECT_EQ(ShowableLine("f\xc3\xa9\r\n", EightBit), "f\\xc3\\xa9\r\n");
}

// LocaleCharset reads the environment at each call, so every row can set its own. The codeset is
// compared in lower case without - and _, and ends at @: both UTF-8 and utf8@euro give utf8.
TEST(EscapedText, TheLocaleNamesTheCharset) {
    struct Case {
        const char* what;
        // In these three, nullptr means unset and "" means set but empty; LocaleCharset passes
        // over both.
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        platform::linux_layer::Charset charset;
    } const cases[] = {
        {"nothing set: the C locale", nullptr, nullptr, nullptr, EightBit},
        {"LANG of UTF-8", nullptr, nullptr, "C.UTF-8", Utf8},
        {"utf8 spelt otherwise", nullptr, nullptr, "en_US.utf8@euro", Utf8},
        {"LANG=C", nullptr, nullptr, "C", EightBit},
        {"POSIX", nullptr, nullptr, "POSIX", EightBit},
        {"Latin-1", nullptr, nullptr, "de_DE.ISO-8859-1", EightBit},
        {"LC_CTYPE before LANG", nullptr, "C", "C.UTF-8", EightBit},
        {"LC_ALL before both", "C.UTF-8", "C", "C", Utf8},
        {"an empty one is not set", "", "", "C.UTF-8", Utf8},
        {"a locale that is not installed and names no codeset", nullptr, nullptr, "xx_YY", EightBit},
    };
    const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // Copies, because a pointer from getenv may no longer hold once setenv or unsetenv has changed
    // the variable.
    std::string saved[3];
    // Tells a variable that was unset from one that was empty: `saved` is an empty string for
    // both.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = ::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    for (const auto& c : cases) {
        const char* const values[] = {c.lcAll, c.lcCtype, c.lang};
        // All three are set or removed for each row, so nothing of the row before or of the user's
        // own locale remains. The 1 lets setenv overwrite.
        for (int i = 0; i < 3; ++i) values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        EXPECT_EQ(platform::linux_layer::LocaleCharset(), c.charset) << c.what;
    }
    // Reached also after a failed row, since EXPECT_EQ does not leave the test; later tests in
    // this process get the environment back.
    for (int i = 0; i < 3; ++i) had[i] ? ::setenv(names[i], saved[i].c_str(), 1) : ::unsetenv(names[i]);
}

}  // namespace
