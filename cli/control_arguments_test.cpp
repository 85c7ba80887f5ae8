/*
 * Checks ParseControlArguments against a fake platform: the exact text of its rejections, which of
 * two faults wins, and the resolved path on success. The fake is reset before parsing, so a
 * failure switched on by one test does not reach the next.
 */
#include "cli/control_arguments.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system.h"

namespace {

using Args = std::vector<std::u16string>;

#ifdef _WIN32
const std::u16string Cwd = u"C:\\work\\";
#else
const std::u16string Cwd = u"/work/";
#endif

TEST(ParseControlArguments, EveryRejectionAndItsText) {
    // Rows with two faults pin which one wins: x followed by an empty --input reports x, since
    // positionals are checked before the missing input.
    struct Case {
        Args args;
        std::u16string error;
    } cases[] = {
        {{}, u"the helper was started without a command line"},
        {{u"control"}, u"--input <file> is required"},
        {{u"control", u"-i", u"f"}, u"short options are not supported: -i"},
        {{u"control", u"--", u"f"}, u"malformed option: --"},
        {{u"control", u"--inputs", u"f"}, u"unknown option: --inputs"},
        {{u"control", u"--admin", u"--INPUT"}, u"option requires a value: --INPUT"},
        {{u"control", u"--input", u"a.txt", u"--input", u"b.txt"}, u"option specified more than once: --input"},
        {{u"control", u"--input", u"a.txt", u"--INPUT", u"a.txt"}, u"option specified more than once: --input"},
        {{u"control", u"--input", u"a", u"--Admin", u"--admin"}, u"option specified more than once: --admin"},
        {{u"control", u"--admin", u"x", u"--input", u"f"}, u"unexpected argument: x"},
        {{u"control", u"/input", u"f"}, u"unexpected argument: /input"},
        {{u"control", u"--input", u""}, u"--input <file> is required"},
        {{u"control", u"--admin"}, u"--input <file> is required"},
        // The order of faults: a parser rejection before a positional, a repeat before a positional.
        {{u"control", u"x", u"--bogus"}, u"unknown option: --bogus"},
        {{u"control", u"x", u"--admin", u"--admin"}, u"option specified more than once: --admin"},
        {{u"control", u"x", u"--input", u""}, u"unexpected argument: x"},
    };
    for (const auto& c : cases) {
        platform::fake::Reset();
        std::u16string error;
        EXPECT_FALSE(ParseControlArguments(c.args, &error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

TEST(ParseControlArguments, AnUnresolvablePathIsNamedAsTyped) {
    // Makes path resolution fail. It is the last check, so the arguments below have to pass the
    // others first.
    platform::fake::Reset().fullPathFails = true;
    std::u16string error;
    EXPECT_FALSE(ParseControlArguments({u"control", u"--input", u"./a/"}, &error));
    EXPECT_EQ(error, u"the selected file cannot be resolved: ./a/");
}

TEST(ParseControlArguments, AcceptsAndResolves) {
    platform::fake::Reset();
    // A marker value, to show that a successful parse leaves the caller's text alone.
    std::u16string error = u"untouched";
    const auto parsed = ParseControlArguments({u"control", u"--INPUT", u"f", u"--Admin"}, &error);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->admin);
    EXPECT_EQ(parsed->inputPath, Cwd + u"f");
    EXPECT_EQ(error, u"untouched");

    // A null error pointer is accepted on success too. The trailing slash is trimmed, so dir/
    // resolves to the working directory plus dir.
    const auto plain = ParseControlArguments({u"control", u"--input", u"dir/"}, nullptr);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->admin);
    EXPECT_EQ(plain->inputPath, Cwd + u"dir");
#ifdef _WIN32
    EXPECT_EQ(ParseControlArguments({u"c", u"--input", u"C:/dir/file.txt"}, nullptr)->inputPath,
              u"C:\\dir\\file.txt");
    EXPECT_EQ(ParseControlArguments({u"c", u"--input", u"C:\\dir\\"}, nullptr)->inputPath, u"C:\\dir");
#endif
}

// Covers a fault found before the options are parsed and one found after; neither may write
// through the null pointer.
TEST(ParseControlArguments, NoErrorTextWithoutAnOutParameter) {
    platform::fake::Reset();
    EXPECT_FALSE(ParseControlArguments({}, nullptr).has_value());
    EXPECT_FALSE(ParseControlArguments({u"control", u"x"}, nullptr).has_value());
}

}  // namespace
