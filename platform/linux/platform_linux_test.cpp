// The Linux platform against the live system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/common/utf8.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

std::string TempDir() {
    char pattern[] = "/tmp/control-platform-XXXXXX";
    return ::mkdtemp(pattern);
}

TEST(LinuxFiles, AttributesFromStat) {
    const std::string dir = TempDir();
    const std::string file = dir + "/f\xE9.txt";  // not UTF-8: reaches the system unchanged
    std::ofstream(file) << "x";
    EXPECT_EQ(platform::GetFileAttributesW(BytesToUtf16(dir).c_str()), platform::FileAttributeDirectory);
    EXPECT_EQ(platform::GetFileAttributesW(BytesToUtf16(file).c_str()), platform::FileAttributeNormal);
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(platform::GetFileAttributesW(BytesToUtf16(file).c_str()), platform::FileAttributeReadonly);
    EXPECT_EQ(platform::GetFileAttributesW(BytesToUtf16(dir + "/missing").c_str()),
              platform::InvalidFileAttributes);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

TEST(LinuxFiles, FullPathAgainstTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    char16_t buffer[8192];
    const uint32_t needed = platform::GetFullPathNameW(u"a/./b/../c/", 0, nullptr, nullptr);
    const uint32_t n = platform::GetFullPathNameW(u"a/./b/../c/", 8192, buffer, nullptr);
    const std::u16string expected = BytesToUtf16(std::string(cwd) + "/a/c/");
    EXPECT_EQ(std::u16string(buffer, n), expected);
    EXPECT_EQ(needed, n + 1);
    EXPECT_EQ(platform::GetFullPathNameW(u"", 8192, buffer, nullptr), 0u);
}

TEST(LinuxProcess, ElevationIsAnEffectiveUserIdOfZero) {
    platform::Handle token = platform::NullHandle;
    ASSERT_TRUE(platform::OpenProcessToken(platform::GetCurrentProcess(), platform::TokenQuery, &token));
    uint32_t elevated = 7;
    EXPECT_TRUE(platform::GetTokenInformation(token, platform::TokenElevationClass, &elevated, 4, nullptr));
    EXPECT_EQ(elevated, ::geteuid() == 0 ? 1u : 0u);
    EXPECT_TRUE(platform::CloseHandle(token));
}

TEST(LinuxProcess, ModuleFileNameAndItsTruncation) {
    char16_t buffer[4096];
    const uint32_t n = platform::GetModuleFileNameW(platform::NullHandle, buffer, 4096);
    ASSERT_GT(n, 0u);
    const std::u16string path(buffer, n);
    EXPECT_EQ(path.substr(path.rfind(u'/') + 1), u"linux_platform_tests");
    char16_t small[4];
    EXPECT_EQ(platform::GetModuleFileNameW(platform::NullHandle, small, 4), 4u);
    EXPECT_EQ(small[3], u'\0');
}

TEST(LinuxConsole, EnvironmentSizesAsOnWindows) {
    ::setenv("CONTROL_PLATFORM_TEST", "abc", 1);
    char16_t buffer[8];
    EXPECT_EQ(platform::GetEnvironmentVariableW(u"CONTROL_PLATFORM_TEST", buffer, 8), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(platform::GetEnvironmentVariableW(u"CONTROL_PLATFORM_TEST", buffer, 3), 4u);
    ::unsetenv("CONTROL_PLATFORM_TEST");
    EXPECT_EQ(platform::GetEnvironmentVariableW(u"CONTROL_PLATFORM_TEST", buffer, 8), 0u);
}

TEST(LinuxConsole, TheArgumentVectorSurvivesTheCommandLine) {
    std::vector<std::u16string> entries;
    ASSERT_TRUE(platform::CommandLineToArgvW(platform::GetCommandLineW(), entries));
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> expected;
    for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find('\0', start);
        expected.push_back(BytesToUtf16(raw.substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(platform::CommandLineToArgvW(u"", entries));
}

}  // namespace
