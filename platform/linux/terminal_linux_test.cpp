// What a terminal is given of a text: nothing that steers it, no line that a name forged.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/utf8.h"
#include "platform/linux/terminal.h"

namespace {

using platform::linux_terminal::ShowableLine;
using platform::linux_terminal::ShowableText;

// A u"" literal stands for the program's own text, BytesToUtf16 for a name that came in as bytes.
// That is why the same CR LF stays a line break in one case and is escaped in the other. The
// doubled backslashes in `shown` are the visible escapes, single control characters the real
// bytes.
TEST(TerminalText, EveryControlCharacterIsShownEscaped) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string shown;
    } const cases[] = {
        {"printable text and UTF-8 as they are", u"caf\u00e9 \u2603 \U0001F512 ~", "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x94\x92 ~"},
        {"the texts' own CR LF stays a line break", u"a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"a line feed alone", u"a\nb", "a\\nb"},
        {"a carriage return alone", u"a\rb", "a\\rb"},
        {"a CR LF inside a name", BytesToUtf16("a\r\nb"), "a\\r\\nb"},
        {"escape, tab and the rest of C0", u"\x1b[2J\t\x01\x07", "\\e[2J\\t\\x01\\x07"},
        {"DEL", u"a\x7f", "a\\x7f"},
        {"C1 controls, CSI among them", u"\u0085\u009b1m", "\\u0085\\u009b1m"},
        {"a backslash stays unambiguous", u"\\e is not ESC", "\\\\e is not ESC"},
        {"bytes of a name that are not UTF-8: C1 escaped, the rest as they are", BytesToUtf16("caf\xe9\x9b\xff"),
         "caf\xe9\\x9b\xff"},
        {"a lone surrogate", std::u16string(u"a") + char16_t(0xD800), "a\\ud800"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and `what` names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(ShowableText(c.text), c.shown) << c.what;
}

// ShowableLine takes bytes and cannot tell the program's text from a name, so position alone
// decides: a CR LF at the very end survives, while any earlier CR or LF is escaped. The last case
// checks that a line without an end is not given one.
TEST(TerminalText, AStandardErrorLineKeepsOnlyItsEnd) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    } const cases[] = {
        {"a plain line", "unknown option: --bogus\r\n", "unknown option: --bogus\r\n"},
        {"a name's CR LF and escape", "file: /tmp/a\r\nb\x1b[8m\r\n", "file: /tmp/a\\r\\nb\\e[8m\r\n"},
        {"the truncation marker's line feed", "x\n[... truncated, 1 characters omitted]\r\n",
         "x\\n[... truncated, 1 characters omitted]\r\n"},
        {"bytes that are not UTF-8", "f\xe9\x9b\r\n", "f\xe9\\x9b\r\n"},
        {"no line end", "a\rb", "a\\rb"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowableLine(c.bytes), c.shown) << c.what;
}

}  // namespace
