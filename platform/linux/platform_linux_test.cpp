// The Linux platform against the live system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/common/utf8.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/linux/proc/identify_files_for_tests.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/file_identity.h"
#include "platform/linux/rm/sessions.h"
#include "platform/linux/testing/test_support.h"
#include "platform/process.h"

namespace {

using platform::linux_layer::TempDir;

std::u16string FullPath(const std::string& path) {
    char16_t buffer[8192];
    const uint32_t n = platform::GetFullPathNameW(BytesToUtf16(path).c_str(), 8192, buffer, nullptr);
    return n > 0 && n < 8192 ? std::u16string(buffer, n) : u"(failed)";
}

uint32_t Attributes(const std::string& path, uint32_t* lastError = nullptr) {
    platform::SetLastError(0);
    const uint32_t attributes = platform::GetFileAttributesW(BytesToUtf16(path).c_str());
    if (lastError) *lastError = platform::GetLastError();
    return attributes;
}

// Only a directory or a regular file is anything at all; a device, a FIFO, a socket or a file
// that the kernel makes up (/proc, /sys) is no file, or Kill could reach most of the system.
TEST(LinuxFiles, OnlyRegularFilesAndDirectories) {
    const TempDir temp("platform");
    const std::string& dir = temp.path();
    const std::string file = dir + "/f\xE9.txt";  // not UTF-8: reaches the system unchanged
    std::ofstream(file) << "x";
    ASSERT_EQ(::symlink(file.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir + "/socket";
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::string path;
        uint32_t attributes;
    } cases[] = {
        {dir, platform::FileAttributeDirectory},
        {file, platform::FileAttributeNormal},
        {dir + "/link", platform::FileAttributeNormal},  // what the link names
        {dir + "/missing", platform::InvalidFileAttributes},
        {dir + "/fifo", platform::InvalidFileAttributes},  // and no wait for a writer
        {socketPath, platform::InvalidFileAttributes},
        {"/dev/null", platform::InvalidFileAttributes},
        {"/dev/zero", platform::InvalidFileAttributes},
        {"/proc/self/status", platform::InvalidFileAttributes},  // a regular file to stat
        {"/sys/kernel/uevent_seqnum", platform::InvalidFileAttributes},
    };
    for (const auto& c : cases) {
        uint32_t error = 0;
        EXPECT_EQ(Attributes(c.path, &error), c.attributes) << c.path;
        if (c.attributes == platform::InvalidFileAttributes) {
            EXPECT_EQ(error, platform::ErrorFileNotFound) << c.path;
        }
    }
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(Attributes(file), platform::FileAttributeReadonly);

    ::close(sock);
}

// The first lookup pins the file a path names; once the path names another file, it is that
// no more, and what registers it still means the first file.
TEST(LinuxFiles, APathThatNamesAnotherFileSinceItsFirstLookup) {
    const TempDir temp("platform");
    const std::string& dir = temp.path();
    const std::string file = dir + "/report.txt", other = dir + "/other.txt", link = dir + "/link.txt";
    std::ofstream(file) << "x";
    std::ofstream(other) << "y";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);

    ASSERT_EQ(Attributes(file), platform::FileAttributeNormal);
    ASSERT_EQ(Attributes(link), platform::FileAttributeNormal);
    // Re-pointed link and rename over the file: both now name `other`.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(other.c_str(), (dir + "/tmp").c_str()), 0);
    ASSERT_EQ(::rename((dir + "/tmp").c_str(), file.c_str()), 0);
    for (const std::string& path : {file, link}) {
        uint32_t error = 0;
        EXPECT_EQ(Attributes(path, &error), platform::InvalidFileAttributes) << path;
        EXPECT_EQ(error, platform::ErrorFileInvalid) << path;
        platform::linux_layer::FileId id;
        ASSERT_TRUE(platform::linux_layer::PinnedIdentity(path, id));
        EXPECT_TRUE(id == platform::linux_layer::IdOf(first.st_dev, first.st_ino)) << path;
    }
    // Never looked up before: the file it names now.
    EXPECT_EQ(Attributes(other), platform::FileAttributeNormal);
}

// This process's children, from each of its threads' list (a child that has ended and is not
// reaped yet included).
std::set<uint32_t> Children() {
    std::set<uint32_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (uint32_t pid = 0; list >> pid;) children.insert(pid);
    }
    ::closedir(tasks);
    return children;
}

// The children that look files up have been reaped before a scan starts: each of them maps what
// this process maps, so a scan for a file that this process maps would otherwise find them as
// its holders. The file is mapped by this process alone (other copies of this program run
// beside it), before the look-ups' children are made.
TEST(LinuxFiles, TheChildrenOfLookUpsAreGoneBeforeAScan) {
    const TempDir temp("platform");
    const std::string mapped = temp.path() + "/mapped";
    std::ofstream(mapped) << "mapped";
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* const map = ::mmap(nullptr, 6, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    platform::linux_layer::ReapLookUps();  // those of the tests before
    const std::set<uint32_t> before = Children();
    for (int i = 0; i < 8; ++i) ASSERT_NE(Attributes(mapped), platform::InvalidFileAttributes);
    std::vector<platform::linux_layer::Holder> holders;
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({mapped}), holders), 0);
    ::munmap(map, 6);
    for (const auto& h : holders)
        EXPECT_TRUE(h.pid == static_cast<uint32_t>(::getpid()) || before.count(h.pid) == 1) << h.pid;
    EXPECT_EQ(Children(), before);
}

// A ".." after a symlink leads where the kernel goes: to the parent of the link's target.
TEST(LinuxFiles, FullPathAsTheKernelResolvesIt) {
    const TempDir temp("platform");
    char* made = ::realpath(temp.path().c_str(), nullptr);
    const std::string dir = made;
    std::free(made);
    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/real/sub").c_str(), 0700), 0);
    std::ofstream(dir + "/real/data.txt") << "x";
    ASSERT_EQ(::symlink((dir + "/real/sub").c_str(), (dir + "/symdir").c_str()), 0);
    ASSERT_EQ(::symlink("real/data.txt", (dir + "/link.txt").c_str()), 0);

    const struct {
        std::string input, expected;
    } cases[] = {
        {"/symdir/../data.txt", "/real/data.txt"},
        {"/symdir/../../real/./data.txt", "/real/data.txt"},
        {"/real/sub/../../link.txt", "/link.txt"},  // a final symlink keeps its own name
        {"/symdir/..", "/real"},
        {"/symdir/../", "/real/"},
        {"/symdir/../sub//./x/", "/real/sub/x/"},
        {"/a/./b//c", "/a/b/c"},  // no "..": the text alone
        // The kernel opens nothing under a missing directory: given unfolded, it fails the same.
        {"/missing/../real/data.txt", "/missing/../real/data.txt"},
        {"/real/data.txt/../data.txt", "/real/data.txt/../data.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(FullPath(dir + c.input), BytesToUtf16(dir + c.expected)) << c.input;

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(FullPath("symdir/../data.txt"), BytesToUtf16(dir + "/real/data.txt"));
    EXPECT_EQ(FullPath("x/./y/"), BytesToUtf16(dir + "/x/y/"));
    const uint32_t needed = platform::GetFullPathNameW(u"symdir/..", 0, nullptr, nullptr);
    EXPECT_EQ(needed, BytesToUtf16(dir + "/real").size() + 1);
    ASSERT_EQ(::chdir(cwd), 0);
    char16_t buffer[8];
    EXPECT_EQ(platform::GetFullPathNameW(u"", 8, buffer, nullptr), 0u);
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
