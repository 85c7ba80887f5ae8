/*
 * Checks the path folding in both styles by table, then the size rule for copying a text out. The
 * current directory is passed in as text, so both styles can be tested on one platform.
 */
#include "platform/common/lexical_path.h"

#include <gtest/gtest.h>

namespace {

TEST(LexicalFullPath, Posix) {
    struct Case {
        std::u16string path, cwd, out;
    } cases[] = {
        {u"f.txt", u"/home/u", u"/home/u/f.txt"},
        {u"./a/../b//c/", u"/home/u/", u"/home/u/b/c/"},
        {u"/../..//x", u"/ignored", u"/x"},
        {u"..", u"/", u"/"},
        {u"a\\b", u"/d", u"/d/a\\b"},  // a backslash is an ordinary character here
    };
    for (const auto& c : cases) EXPECT_EQ(LexicalFullPath(c.path, c.cwd, false), c.out);
}

TEST(LexicalFullPath, Windows) {
    // The second case is absolute on C: while the current directory is on D:, which shows that the
    // directory is then ignored. The fourth shows that ".." cannot climb above the share.
    struct Case {
        std::u16string path, cwd, out;
    } cases[] = {
        {u"f.txt", u"C:\\work", u"C:\\work\\f.txt"},
        {u"C:/dir/./x/../f.txt", u"D:\\", u"C:\\dir\\f.txt"},
        {u"\\top", u"D:\\work", u"D:\\top"},
        {u"\\\\server\\share\\..\\x", u"C:\\", u"\\\\server\\share\\x"},
        {u"dir\\", u"C:\\w", u"C:\\w\\dir\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(LexicalFullPath(c.path, c.cwd, true), c.out);
}

TEST(CopyOutWithTerminator, AnswersTheSizeNeededOrTheCountCopied) {
    // Filled with x and no terminator, so the string comparison at the end holds only if the call
    // wrote one. Three characters and the terminator fit exactly.
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(CopyOutWithTerminator(u"abcd", buffer, 4), 5u);
    EXPECT_EQ(CopyOutWithTerminator(u"abc", nullptr, 0), 4u);
    EXPECT_EQ(CopyOutWithTerminator(u"abc", buffer, 4), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

}  // namespace
