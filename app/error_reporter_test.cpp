/*
 * Checks how a message is cut, when windows are suppressed and what an error report puts out,
 * using a fake platform that records events and conversion flags in order. ErrorReporter builds on
 * the other two functions: the cut text goes to the box, unless suppressed, and then to standard
 * error. Each run starts from a reset fake, so no variable or event is left over from the one
 * before.
 */
#include "app/error_reporter.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/fake/fake_system.h"
#include "platform/ui.h"

namespace {

using platform::fake::Event;

TEST(TruncateMessage, KeepsTheLimitAndCountsWhatWasDropped) {
    // The limit counts UTF-16 units. The emoji takes two, so the message with it has four, and a
    // limit of 2 keeps "a" and the high surrogate 0xD83D and reports 2 dropped.
    struct Case {
        const char* what;
        std::u16string message;
        size_t limit;
        std::u16string expected;
    } cases[] = {
        {"exactly the limit", u"abcd", 4, u"abcd"},
        {"one over: count 1, still plural", u"abcde", 4, u"abcd\n[... truncated, 1 characters omitted]"},
        {"empty", u"", 0, u""},
        {"the cut may split a surrogate pair", u"a\U0001F600b", 2,
         std::u16string(u"a") + char16_t(0xD83D) + u"\n[... truncated, 2 characters omitted]"},
        {"the cut may split CR LF", u"ab\r\ncd", 3, u"ab\r\n[... truncated, 3 characters omitted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateMessage(c.message, c.limit), c.expected) << c.what;

    const std::u16string longMessage(300, u'x');
    const std::u16string cut = TruncateMessage(longMessage, 256);
    // The marker comes on top of the limit: 256 kept units plus 39 for the line feed and the
    // marker text make 295.
    EXPECT_EQ(cut.size(), 295u);
    EXPECT_EQ(cut.substr(256), u"\n[... truncated, 44 characters omitted]");
}

TEST(IsUiSuppressed, OnlyExactlyOneSuppresses) {
    struct Case {
        const char* what;
        // Tells a variable that is set but empty from one that does not exist; both leave the
        // windows on.
        bool set;
        std::u16string value;
        bool expected;
    } cases[] = {
        {"1", true, u"1", true},          {"01", true, u"01", false},
        {"1 and a space", true, u"1 ", false}, {"true", true, u"true", false},
        {"empty", true, u"", false},      {"unset", false, u"", false},
        {"seven characters", true, u"1234567", false},
        {"eight characters do not fit the buffer", true, u"11111111", false},
    };
    // The buffer takes seven characters and a terminator. Seven are read and then compared, while
    // eight are refused by the returned length, so a cut value is never compared.
    for (const auto& c : cases) {
        auto& system = platform::fake::Reset();
        if (c.set) system.environment[u"TARVIK_TEST_NO_UI"] = c.value;
        EXPECT_EQ(IsUiSuppressed(), c.expected) << c.what;
    }
}

TEST(ErrorReporter, ShowsTheBoxBeforeWritingTheLine) {
    auto& system = platform::fake::Reset();
    ErrorReporter(u"unknown option: --bogus", 256);
    // Boxes and lines share one event list, so the indexes prove the order. As a message box is
    // modal, the host gets the line only after the user has closed the box.
    ASSERT_EQ(system.events.size(), 2u);
    EXPECT_EQ(system.events[0].kind, Event::Kind::MessageBox);
    EXPECT_EQ(system.events[0].text, u"unknown option: --bogus");
    EXPECT_EQ(system.events[0].title, u"Tarvik Control Error");
    EXPECT_EQ(system.events[0].style, platform::MbIconError | platform::MbSetForeground);
    EXPECT_EQ(system.events[1].kind, Event::Kind::StandardError);
    EXPECT_EQ(system.events[1].bytes, "unknown option: --bogus\r\n");
}

TEST(ErrorReporter, WritesTheTruncatedTextWithABareLineFeedInsideAndCrLfAtTheEnd) {
    auto& system = platform::fake::Reset();
    // Three of the six characters are kept. The line feed before the marker stays bare, so the
    // host receives two lines for this one message.
    ErrorReporter(u"abcdef", 3);
    ASSERT_EQ(system.Boxes().size(), 1u);
    EXPECT_EQ(system.Boxes()[0].text, u"abc\n[... truncated, 3 characters omitted]");
    EXPECT_EQ(system.StandardError(), "abc\n[... truncated, 3 characters omitted]\r\n");
}

TEST(ErrorReporter, SuppressedUiStillWritesTheLine) {
    auto& system = platform::fake::Reset();
    // The variable holds back only the box; a host that runs without windows still gets the reason
    // for a failure.
    system.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    ErrorReporter(u"failure", 256);
    EXPECT_TRUE(system.Boxes().empty());
    EXPECT_EQ(system.StandardError(), "failure\r\n");
}

TEST(ErrorReporter, OtherValuesOfTheVariableShowTheBox) {
    for (const std::u16string value : {u"true", u"01", u""}) {
        auto& system = platform::fake::Reset();
        system.environment[u"TARVIK_TEST_NO_UI"] = value;
        ErrorReporter(u"failure", 256);
        EXPECT_EQ(system.Boxes().size(), 1u);
    }
}

TEST(ErrorReporter, EmptyMessageDoesNothing) {
    auto& system = platform::fake::Reset();
    ErrorReporter(u"", 256);
    // The return on empty text comes before both outputs, so not even a lone CR LF is written.
    EXPECT_TRUE(system.events.empty());
}

TEST(ErrorReporter, WithoutAStandardErrorHandleOnlyTheBoxIsShown) {
    auto& system = platform::fake::Reset();
    // A process without a console or a redirected stream may have no such handle; the box is shown
    // before the handle is looked up.
    system.hasStandardError = false;
    ErrorReporter(u"failure", 256);
    EXPECT_EQ(system.Boxes().size(), 1u);
    EXPECT_EQ(system.Count(Event::Kind::StandardError), 0u);
}

TEST(ErrorReporter, TheLineIsConvertedWithoutBestFitCharacters) {
    auto& system = platform::fake::Reset();
    ErrorReporter(u"failure", 256);
    // Two calls, one for the size and one for the bytes. Both need the same flags, or the size
    // might not match the converted text.
    EXPECT_EQ(system.conversionFlags, (std::vector<uint32_t>{platform::WcNoBestFitChars,
                                                             platform::WcNoBestFitChars}));

    // A code page that takes no flags, as UTF-8, is asked again without them: the line is kept.
    auto& utf8 = platform::fake::Reset();
    utf8.conversionRejectsFlags = true;
    ErrorReporter(u"failure", 256);
    // The first size query is refused with the flag; the second size query and the conversion then
    // go without it.
    EXPECT_EQ(utf8.conversionFlags, (std::vector<uint32_t>{platform::WcNoBestFitChars, 0, 0}));
    EXPECT_EQ(utf8.StandardError(), "failure\r\n");
}

TEST(ErrorReporter, AFailedConversionWritesNothing) {
    auto& system = platform::fake::Reset();
    system.conversionFails = true;
    // With the box suppressed, a line would be the only possible event, so an empty list proves
    // that none was written, not even a bare CR LF.
    system.environment[u"TARVIK_TEST_NO_UI"] = u"1";
    ErrorReporter(u"failure", 256);
    EXPECT_TRUE(system.events.empty());
}

}  // namespace
