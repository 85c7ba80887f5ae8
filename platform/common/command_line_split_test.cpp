/*
 * Compares the whole list of entries that SplitCommandLine returns, so a missing, extra or wrongly
 * cut entry fails the test. The table's lines are split with a program name in front, the lines of
 * the second test without one, where the argument rules hold from the first character on.
 */
#include "platform/common/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

// Each rule of the splitting; the answers are those of the system's CommandLineToArgvW, which
// tests/e2e/wine/argv_oracle.cpp checks these lines against.
TEST(SplitCommandLine, FollowsTheSystemsRules) {
    // The literals are escaped for C++ as well: a\\\\\\\"b in the source is a, three backslashes,
    // a mark and b. Three is 2n+1 with n = 1, so one backslash and a literal mark come out.
    const struct {
        const char* rule;
        std::u16string line;
        Args split;
    } cases[] = {
        {"blanks separate", u"prog  a\t b ", {u"prog", u"a", u"b"}},
        {"a line feed does not", u"prog a\nb", {u"prog", u"a\nb"}},
        {"quoting keeps blanks", u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
        {"quoting inside an argument", u"prog a\"b c\"d e", {u"prog", u"ab cd", u"e"}},
        {"backslashes not before a mark are plain", u"prog a\\\\b\\c", {u"prog", u"a\\\\b\\c"}},
        {"one backslash before a mark: a literal mark", u"prog a\\\"b", {u"prog", u"a\"b"}},
        {"two: one backslash, and the mark opens quoting", u"prog a\\\\\"b c\" d",
         {u"prog", u"a\\b c", u"d"}},
        {"three: one backslash and a literal mark", u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
        {"a doubled backslash before the closing mark", u"prog \"a\\\\\"", {u"prog", u"a\\"}},
        {"empty arguments", u"prog \"\" \"\"", {u"prog", u"", u""}},
        {"quoting left open at the end", u"prog \"a b", {u"prog", u"a b"}},
        {"a lone mark", u"prog \"", {u"prog", u""}},
        {"a doubled mark in quoting: a mark, and quoting ends", u"prog \"a\"\"b c",
         {u"prog", u"a\"b", u"c"}},
        {"a doubled mark, then quoting opened again", u"prog \"a\"\"b\" c", {u"prog", u"a\"b c"}},
        {"two doubled marks", u"prog \"a\"\"\"\"b c d", {u"prog", u"a\"b", u"c", u"d"}},
        {"a doubled mark right after the opening one", u"prog \"\"\"a b", {u"prog", u"\"a", u"b"}},
        {"a doubled mark outside quoting opens and closes it", u"prog a\"\"b c",
         {u"prog", u"ab", u"c"}},
        {"a quoted program name", u"\"C:\\Program Files\\x.exe\" a",
         {u"C:\\Program Files\\x.exe", u"a"}},
        {"backslashes in the program name are plain", u"C:\\x\\\\ a\\\\\" b",
         {u"C:\\x\\\\", u"a\\ b"}},
        {"text right after a quoted program name starts the next entry", u"\"prog\"x y",
         {u"prog", u"x", u"y"}},
        {"a leading blank leaves the program name empty", u" prog a", {u"", u"prog", u"a"}},
    };
    // EXPECT_EQ goes on after a mismatch, so one run names each broken rule by its text.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line, true), c.split) << c.rule;
}

TEST(SplitCommandLine, WithoutAProgramNameEveryEntryFollowsTheArgumentRules) {
    // The two backslashes before the second mark give one, and that mark closes the quoting, so
    // the blank after it separates. The single backslash after c makes the last mark literal.
    EXPECT_EQ(SplitCommandLine(u"\"a b\\\\\" c\\\"", false), (Args{u"a b\\", u"c\""}));
    // No text gives no entries, not one empty entry; with a program name even a leading blank
    // yields an empty first entry.
    EXPECT_EQ(SplitCommandLine(u"", false), Args{});
    EXPECT_EQ(SplitCommandLine(u" \t ", false), Args{});
}

}  // namespace
