#include "platform/common/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Utf8, ValidTextConverts) {
    // Covers sequences of one to four bytes; the last character needs a surrogate pair in UTF-16.
    EXPECT_EQ(BytesToUtf16("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), u"caf\u00E9 \u20AC \U0001F600");
    EXPECT_EQ(Utf16ToBytes(u"caf\u00E9 \u20AC \U0001F600"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(Utf8, InvalidBytesBecomeLoneSurrogatesAndComeBack) {
    // A rejected sequence is carried byte by byte, not as a whole: after ED fails, A0 and 80
    // cannot start a sequence either, so three bytes give three units.
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"Latin-1 byte", "caf\xE9", u"caf\xDCE9"},
        {"lone continuation", "\x80", u"\xDC80"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"cut sequence", "\xE2\x82", u"\xDCE2\xDC82"},
        // Carried too, so that a CR LF inside a name is never one of the texts' own line ends.
        {"carriage return", "a\r\nb", u"a\xDC0D\nb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToUtf16(c.bytes), c.text) << c.what;
        EXPECT_EQ(Utf16ToBytes(c.text), c.bytes) << c.what;
    }
}

TEST(Utf8, AnyBytesSurviveTheRoundTrip) {
    // The fixed seed gives the same inputs in each run, so a failure can be repeated. Lengths run
    // from 0 to 23, the empty string among them.
    std::mt19937 random(20261220);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 24, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() % 256);
        ASSERT_EQ(Utf16ToBytes(BytesToUtf16(bytes)), bytes);
    }
}

// Text said to convert byte for byte is exactly what the conversion makes of it, and any other
// is not: every byte alone, and one in a run of plain ones.
TEST(Utf8, ByteForByteIsWhatTheConversionDoes) {
    for (int value = 0; value < 256; ++value) {
        const std::string bytes = std::string("ab") + static_cast<char>(value) + "c";
        const std::u16string unitForUnit(bytes.begin(), bytes.end());
        EXPECT_EQ(ConvertsByteForByte(bytes), BytesToUtf16(bytes) == unitForUnit) << value;
    }
    EXPECT_TRUE(ConvertsByteForByte(""));
}

TEST(Utf8, OtherLoneSurrogatesUseTheirThreeByteForm) {
    // These units carry no byte; DC7F lies just below the carried range that begins at DC80. The
    // way back differs: ED A0 80 is not valid UTF-8 and returns as three carried units, not as
    // D800.
    EXPECT_EQ(Utf16ToBytes(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(Utf16ToBytes(u"\xDC7F"), "\xED\xB1\xBF");
}

TEST(Utf16ToDisplayUtf8, EveryCharacterWholeAndEverythingElseAReplacement) {
    // One expected text is written as two literals because \x takes in every hex digit that
    // follows, and the b after the replacement character would be read as one.
    struct Case {
        const char* what;
        std::u16string text;
        std::string expected;
    } const cases[] = {
        {"ASCII and CR LF unchanged", u"File: /tmp/a b\r\n", "File: /tmp/a b\r\n"},
        {"two and three bytes", u"caf\u00e9 \u2603", "caf\xc3\xa9 \xe2\x98\x83"},
        {"a pair is one character of four bytes", u"\U0001F512", "\xf0\x9f\x94\x92"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xef\xbf\xbd" "b"},
        {"a lone low surrogate", std::u16string(u"a") + char16_t(0xDD12), "a\xef\xbf\xbd"},
        {"a high surrogate at the very end", std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
        {"a carriage return of a name is plain text again", BytesToUtf16("a\r\nb"), "a\r\nb"},
        // A Linux name that is not UTF-8 comes in as lone surrogates, one per byte.
        {"bytes of a name that is not UTF-8", BytesToUtf16("caf\xe9 \xff.txt"),
         "caf\xef\xbf\xbd \xef\xbf\xbd.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16ToDisplayUtf8(c.text), c.expected) << c.what;
}

}  // namespace
