#include "platform/common/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Utf8, ValidTextConverts) {
    EXPECT_EQ(BytesToUtf16("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), u"caf\u00E9 \u20AC \U0001F600");
    EXPECT_EQ(Utf16ToBytes(u"caf\u00E9 \u20AC \U0001F600"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST(Utf8, InvalidBytesBecomeLoneSurrogatesAndComeBack) {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToUtf16(c.bytes), c.text) << c.what;
        EXPECT_EQ(Utf16ToBytes(c.text), c.bytes) << c.what;
    }
}

TEST(Utf8, AnyBytesSurviveTheRoundTrip) {
    std::mt19937 random(20261220);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 24, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() % 256);
        ASSERT_EQ(Utf16ToBytes(BytesToUtf16(bytes)), bytes);
    }
}

TEST(Utf8, OtherLoneSurrogatesUseTheirThreeByteForm) {
    EXPECT_EQ(Utf16ToBytes(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(Utf16ToBytes(u"\xDC7F"), "\xED\xB1\xBF");
}

}  // namespace
