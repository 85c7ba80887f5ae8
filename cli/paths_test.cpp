/*
 * Checks the path helpers from two sides. The pure string functions get an explicit PathStyle, so
 * the Windows and the POSIX rules both run on whichever platform builds the tests. The attribute
 * queries and the full-path resolution go through the fake system, where a test sets attributes
 * per path or makes the resolution fail; such a test begins with Reset. Expectations that depend
 * on the native style sit behind _WIN32.
 */
#include "cli/paths.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_fixtures.h"
#include "platform/fake/fake_system.h"
#include "platform/files.h"

namespace {

// The trim stops at a root or at a length of three units: "dir\\\" goes from six units to three
// and so loses all its separators, while "a\" is too short to lose its one.
TEST(PathsWindowsStyle, TrimTrailingSeparators) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\dir\\", u"C:\\dir"},
        {u"\\\\server\\share\\dir\\\\", u"\\\\server\\share\\dir"},
        {u"C:\\", u"C:\\"},                      // a drive root keeps its separator
        {u"\\\\server", u"\\\\server"},
        {u"\\\\server\\share\\", u"\\\\server\\share\\"},  // so does a share root
        {u"dir\\\\\\", u"dir"},
        {u"a\\", u"a\\"},                        // three units are never trimmed below
        {u"C:\\dir/", u"C:\\dir/"},              // only "\" is trimmed; the input is already native
    };
    // The length printed on a mismatch narrows down the failing row; the two rows of "C:\dir" with
    // a separator behind it share the length 7.
    for (const auto& c : cases) EXPECT_EQ(TrimTrailingSeparators(c.in, PathStyle::Windows), c.out) << c.in.size();
}

// Both separators count here, unlike in the trim. A UNC path is a root up to and including its
// share, so one more component makes it false. "1:\\" shows that the drive character need not be a
// letter and that more than one separator may follow the colon.
TEST(PathsWindowsStyle, IsRootPath) {
    struct Case {
        std::u16string path;
        bool root;
    } cases[] = {
        {u"C:", true},         {u"C:\\", true},          {u"C:/", true},
        {u"1:\\\\", true},     {u"\\\\server", true},     {u"\\\\server\\share", true},
        {u"\\\\server\\share\\", true}, {u"//server/share/", true},
        {u"\\\\server\\share\\dir", false}, {u"C:\\dir", false}, {u"\\", false},
        {u"dir", false},       {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRootPath(c.path, PathStyle::Windows), c.root);
}

// For a UNC path the prefix takes the place of the two leading backslashes. A path that already
// carries the prefix comes back as it was, so converting twice does no more than converting once.
// Relative paths and "\dir" stay too, since the extended form has to be a full path.
TEST(PathsWindowsStyle, ToExtendedPath) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\dir\\f.txt", u"\\\\?\\C:\\dir\\f.txt"},
        {u"\\\\server\\share\\f.txt", u"\\\\?\\UNC\\server\\share\\f.txt"},
        {u"\\\\.\\pipe\\x", u"\\\\?\\UNC\\.\\pipe\\x"},  // every double-backslash path
        {u"\\\\?\\C:\\f.txt", u"\\\\?\\C:\\f.txt"},
        {u"dir\\f.txt", u"dir\\f.txt"},
        {u"\\dir", u"\\dir"},
        {u"C", u"C"},
        {u"", u""},
        {u"C:", u"\\\\?\\C:"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToExtendedPath(c.in, PathStyle::Windows), c.out);
}

// The backslash and the colon are ordinary characters in this style, and a run of nothing but "/"
// is still the root.
TEST(PathsPosixStyle, RootTrimAndNoExtendedForm) {
    EXPECT_TRUE(IsRootPath(u"/", PathStyle::Posix));
    EXPECT_TRUE(IsRootPath(u"///", PathStyle::Posix));
    EXPECT_FALSE(IsRootPath(u"/tmp", PathStyle::Posix));
    EXPECT_FALSE(IsRootPath(u"C:", PathStyle::Posix));
    EXPECT_EQ(TrimTrailingSeparators(u"/tmp/dir//", PathStyle::Posix), u"/tmp/dir");
    EXPECT_EQ(TrimTrailingSeparators(u"/", PathStyle::Posix), u"/");
    EXPECT_EQ(TrimTrailingSeparators(u"a\\", PathStyle::Posix), u"a\\");
    EXPECT_EQ(ToExtendedPath(u"/tmp/f", PathStyle::Posix), u"/tmp/f");
    EXPECT_EQ(ToExtendedPath(u"C:\\f", PathStyle::Posix), u"C:\\f");
}

using platform::fake::Dir;
using platform::fake::File;

TEST(IsExistingRegularFile, DirectoriesAndMissingFilesAreNot) {
    auto& system = platform::fake::Reset();
    system.files[Dir] = platform::FileAttributeDirectory;
    system.files[File] = platform::FileAttributeReadonly | platform::FileAttributeHidden | 0x400;
    EXPECT_TRUE(IsExistingRegularFile(File));  // read-only, hidden, a reparse point: all accepted
    EXPECT_FALSE(IsExistingRegularFile(Dir));
    EXPECT_FALSE(IsExistingRegularFile(File + u"x"));
    EXPECT_EQ(QueryFileAttributes(File + u"x"), platform::InvalidFileAttributes);
    // The directory bit decides, whatever other bits are set beside it.
    system.files[File] = platform::FileAttributeDirectory | platform::FileAttributeReadonly;
    EXPECT_FALSE(IsExistingRegularFile(File));
}

#ifdef _WIN32
// Windows reaches a path of 260 units or more only in the extended form, which it takes
// literally: the query turns "/" into "\" before it adds the prefix.
TEST(QueryFileAttributes, LongPathsAreQueriedInTheExtendedForm) {
    auto& system = platform::fake::Reset();
    // This part alone has 1 + 150 + 1 + 150 = 302 units, so each path built on it passes 260,
    // while no single component passes the 255 units Windows allows.
    const std::u16string deep = u"\\" + std::u16string(150, u'd') + u"\\" + std::u16string(150, u'e');
    const std::u16string drive = u"C:\\work" + deep + u"\\f.txt";
    const std::u16string unc = u"\\\\server\\share" + deep + u"\\g.txt";
    system.files[drive] = platform::FileAttributeReadonly;
    system.files[unc] = platform::FileAttributeHidden;
    system.files[u"C:\\work" + deep] = platform::FileAttributeDirectory;
    // The fake answers as Windows does, or this test would show nothing.
    ASSERT_EQ(platform::GetFileAttributesW(drive.c_str()), platform::InvalidFileAttributes);

    std::u16string slashed = drive;
    for (auto& c : slashed)
        if (c == u'\\') c = u'/';
    const struct {
        std::u16string path;
        uint32_t attributes;
    } cases[] = {
        {drive, platform::FileAttributeReadonly},
        {slashed, platform::FileAttributeReadonly},
        {unc, platform::FileAttributeHidden},
        {u"C:\\work" + deep, platform::FileAttributeDirectory},
        {drive + u"x", platform::InvalidFileAttributes},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryFileAttributes(c.path), c.attributes) << c.path.size();
    EXPECT_TRUE(IsExistingRegularFile(drive));
    EXPECT_TRUE(IsExistingRegularFile(unc));
}
#endif

TEST(ResolveFullPath, ResolvesAgainstTheCurrentDirectoryAndTrims) {
    platform::fake::Reset();
    std::u16string out = u"unchanged";
#ifdef _WIN32
    ASSERT_TRUE(ResolveFullPath(u"C:/dir/file.txt", out));
    EXPECT_EQ(out, u"C:\\dir\\file.txt");
    ASSERT_TRUE(ResolveFullPath(u"sub\\", out));
    EXPECT_EQ(out, u"C:\\work\\sub");
    ASSERT_TRUE(ResolveFullPath(u"C:\\", out));
    EXPECT_EQ(out, u"C:\\");
#else
    ASSERT_TRUE(ResolveFullPath(u"sub/./x/../f.txt", out));
    EXPECT_EQ(out, u"/work/sub/f.txt");
    ASSERT_TRUE(ResolveFullPath(u"dir/", out));
    EXPECT_EQ(out, u"/work/dir");
    ASSERT_TRUE(ResolveFullPath(u"/", out));
    EXPECT_EQ(out, u"/");
#endif
    platform::fake::Current().fullPathFails = true;
    // Set again because the calls above have overwritten it; otherwise the last check could not
    // show that a failure leaves `out` alone.
    out = u"unchanged";
    EXPECT_FALSE(ResolveFullPath(u"f.txt", out));
    EXPECT_EQ(out, u"unchanged");
}

}  // namespace
