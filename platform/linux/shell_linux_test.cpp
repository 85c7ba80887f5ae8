// The Linux events and the "runas" stand-in against the live system, with pkexec stand-ins of
// the test's own in place of the system's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/linux/testing/test_support.h"
#include "platform/linux/ui/pending_elevation.h"
#include "platform/linux/ui/pkexec_start.h"
#include "platform/shell.h"
#include "platform/sync.h"

namespace {

using Strings = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// NUL-terminated fields, as the stand-ins record an argument vector.
Strings Fields(const std::string& raw) {
    Strings out;
    size_t start = 0;
    while (start < raw.size()) {
        const size_t end = raw.find('\0', start);
        out.push_back(raw.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Whether `pid` is a child of ours that nobody has reaped yet (running or a zombie).
bool IsUnreapedChild(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A reaper thread may still be on its way: waits (bounded, generously) for the reaping.
bool ReapedEventually(pid_t pid) {
    for (int i = 0; i < 3000 && IsUnreapedChild(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !IsUnreapedChild(pid);
}

TEST(LinuxEvents, AManualResetEventStaysSignalled) {
    const platform::Handle event = platform::CreateEventW(true, false);
    ASSERT_NE(event, platform::NullHandle);
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), platform::WaitTimeout);
    EXPECT_EQ(platform::WaitForSingleObject(event, 30), platform::WaitTimeout);
    EXPECT_TRUE(platform::SetEvent(event));
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), platform::WaitObject0);
    EXPECT_EQ(platform::WaitForSingleObject(event, platform::Infinite), platform::WaitObject0);
    EXPECT_TRUE(platform::CloseHandle(event));

    const platform::Handle set = platform::CreateEventW(true, true);
    EXPECT_EQ(platform::WaitForSingleObject(set, 0), platform::WaitObject0);
    EXPECT_TRUE(platform::CloseHandle(set));
}

TEST(LinuxEvents, AWaitOnAHandleThatIsNotOpenFails) {
    const platform::Handle event = platform::CreateEventW(true, false);
    ASSERT_TRUE(platform::CloseHandle(event));
    EXPECT_EQ(platform::WaitForSingleObject(event, 1000), platform::WaitFailed);
    EXPECT_EQ(platform::WaitForSingleObject(-5, 1000), platform::WaitFailed);
    EXPECT_FALSE(platform::SetEvent(event));
}

TEST(LinuxEvents, AnEventIsNotDescriptorZeroWhenStandardInputIsClosed) {
    const int saved = ::dup(0);
    ::close(0);
    const platform::Handle event = platform::CreateEventW(true, false);
    EXPECT_NE(event, platform::NullHandle);
    EXPECT_TRUE(platform::SetEvent(event));
    EXPECT_EQ(platform::WaitForSingleObject(event, 0), platform::WaitObject0);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);  // and descriptor 0 was not kept
    platform::CloseHandle(event);
    ::dup2(saved, 0);
    ::close(saved);
}

class LinuxRunas : public ::testing::Test {
protected:
    void SetUp() override {
        bin = dir + "/bin";
        ::mkdir(bin.c_str(), 0755);
        program = dir + "/program";
        // The program records its arguments; with HOLD set it stays until it is killed.
        Script(program, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + dir + "/program.args\n"
                        "[ -e " + dir + "/hold ] && exec sleep 600\nexit 0\n");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    void Script(const std::string& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body;
        ::chmod(path.c_str(), 0755);
    }
    // A pkexec that records how it was started and then does what `then` says.
    void Pkexec(const std::string& then) {
        Script(bin + "/pkexec", "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > " + dir + "/pkexec.args\n"
                                "echo $$ > " + dir + "/pkexec.pid\n"
                                "pwd > " + dir + "/pkexec.cwd\n"
                                "ls /proc/$$/fd > " + dir + "/pkexec.fds\n" + then + "\n");
    }
    pid_t PkexecPid() { return static_cast<pid_t>(std::atol(ReadFile(dir + "/pkexec.pid").c_str())); }

    bool Run(const std::u16string& file, const char16_t* parameters, const char16_t* directory = nullptr,
             const char16_t* verb = u"runas", uint32_t mask = 0x540) {
        platform::ShellExecuteInfo info;
        info.mask = mask;
        info.verb = verb;
        info.file = file.c_str();
        info.parameters = parameters;
        info.directory = directory;
        info.show = platform::SwShowNormal;
        info.process = 12345;  // overwritten in every case
        platform::SetLastError(0);
        const bool ok = platform::linux_layer::ShellExecuteThrough(&info, Exists(bin + "/pkexec") ? bin + "/pkexec" : "");
        process = info.process;
        return ok;
    }

    const platform::linux_layer::TempDir temp{"runas"};
    const std::string dir = temp.path();
    std::string bin, program, savedPath;
    platform::Handle process = platform::NullHandle;
};

TEST_F(LinuxRunas, StartsPkexecOnTheProgramAndTheSplitParametersWithoutAShell) {
    Pkexec("exec \"$@\"");
    // Blanks, marks and backslashes as the Windows rules split them; a byte that is not UTF-8
    // (a lone surrogate in UTF-16) reaches the program unchanged.
    const std::u16string parameters =
        u"\"--input\" \"/a b/c\\\\\" x\\\"y;$(id) \"\u00E9\U0001F600\" \"\" " + BytesToUtf16("\xE9");
    ASSERT_TRUE(Run(BytesToUtf16(program), parameters.c_str()));
    const Strings expected = {"--input", "/a b/c\\", "x\"y;$(id)", "\xC3\xA9\xF0\x9F\x98\x80", "", "\xE9"};
    Strings started = {bin + "/pkexec", program};
    started.insert(started.end(), expected.begin(), expected.end());
    EXPECT_EQ(Fields(ReadFile(dir + "/pkexec.args")), started);

    // With SeeMaskNoCloseProcess the handle is a pidfd of that process, which turns readable
    // when it ends.
    ASSERT_GT(process, 0);
    EXPECT_EQ(platform::WaitForSingleObject(process, platform::Infinite), platform::WaitObject0);
    EXPECT_TRUE(platform::CloseHandle(process));
    EXPECT_EQ(Fields(ReadFile(dir + "/program.args")), expected);
    EXPECT_TRUE(ReapedEventually(PkexecPid()));
}

TEST_F(LinuxRunas, TheChildKeepsOnlyTheStandardDescriptorsAndGetsTheWorkingDirectory) {
    Pkexec("exec \"$@\"");
    const int inherited = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_EQ(::dup2(inherited, 77), 77);
    ::close(inherited);
    const std::string work = dir + "/work dir";
    ::mkdir(work.c_str(), 0755);
    const bool ok = Run(BytesToUtf16(program), nullptr, BytesToUtf16(work).c_str(), u"RunAs", 0);
    ::close(77);
    ASSERT_TRUE(ok);
    EXPECT_EQ(process, platform::NullHandle);  // not asked for
    EXPECT_EQ(ReadFile(dir + "/pkexec.cwd"), work + "\n");
    const std::string fds = "\n" + ReadFile(dir + "/pkexec.fds");
    EXPECT_EQ(fds.find("\n77\n"), std::string::npos) << fds;
    EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
    EXPECT_EQ(Fields(ReadFile(dir + "/program.args")), Strings{});  // null parameters: none
    EXPECT_TRUE(ReapedEventually(PkexecPid()));
}

TEST_F(LinuxRunas, ReturnsWhileTheElevatedProgramRunsAndReapsItWhenItEnds) {
    Pkexec("exec \"$@\"");
    std::ofstream(dir + "/hold") << "";
    ASSERT_TRUE(Run(BytesToUtf16(program), u"a"));
    ASSERT_GT(process, 0);
    EXPECT_EQ(platform::WaitForSingleObject(process, 0), platform::WaitTimeout);  // still running
    const pid_t pid = PkexecPid();
    EXPECT_TRUE(IsUnreapedChild(pid));
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0), 0);
    EXPECT_EQ(platform::WaitForSingleObject(process, platform::Infinite), platform::WaitObject0);
    platform::CloseHandle(process);
    EXPECT_TRUE(ReapedEventually(pid));  // no zombie is left behind
}

TEST_F(LinuxRunas, TheAnswerWaitsUntilTheStartedCopyHasTakenNoteOfItsParent) {
    // The relaunched control notes its parent first thing and then ignores SIGPIPE; the control
    // that started it ends right after this answer, so it must not answer before that sign.
    Script(program, "sleep 0.3\ntrap '' PIPE\nexec sleep 600\n");
    Pkexec("exec \"$@\"");
    ASSERT_TRUE(Run(BytesToUtf16(program), nullptr));
    ASSERT_GT(process, 0);
    const std::string status = ReadFile("/proc/" + std::to_string(PkexecPid()) + "/status");
    const size_t at = status.find("\nSigIgn:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::strtoull(status.c_str() + at + 9, nullptr, 16) >> (SIGPIPE - 1) & 1, 1u) << status;
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0), 0);
    EXPECT_EQ(platform::WaitForSingleObject(process, platform::Infinite), platform::WaitObject0);
    platform::CloseHandle(process);
}

TEST_F(LinuxRunas, AProgramOfTheCallersOwnNameIsKnownByItsCommandLine) {
    // As when the control relaunches itself: the program's task name is that of the thread that
    // spawns pkexec, so only its command line shows that pkexec has become it.
    std::string name = ReadFile("/proc/thread-self/comm");
    name.pop_back();
    const std::string copy = dir + "/" + name;
    ASSERT_EQ(std::system(("/bin/cp /bin/sleep '" + copy + "'").c_str()), 0);
    Pkexec("exec \"$@\"");
    ASSERT_TRUE(Run(BytesToUtf16(copy), u"600"));
    ASSERT_GT(process, 0);
    EXPECT_EQ(platform::WaitForSingleObject(process, 0), platform::WaitTimeout);
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0), 0);
    platform::CloseHandle(process);
    EXPECT_TRUE(ReapedEventually(PkexecPid()));
}

TEST_F(LinuxRunas, APkexecThatEndsBeforeTheProgramRanAnswersItsError) {
    const struct {
        const char* then;
        uint32_t error;
    } cases[] = {
        {"exit 126", 1223},  // the authentication dialog was dismissed
        {"exit 127", 5},     // not authorised
        {"exit 0", 1067},
        {"exit 3", 1067},
        {"kill -KILL $$", 1067},
    };
    for (const auto& c : cases) {
        Pkexec(c.then);
        EXPECT_FALSE(Run(BytesToUtf16(program), u"x")) << c.then;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.then;
        EXPECT_EQ(process, platform::NullHandle) << c.then;
        EXPECT_FALSE(Exists(dir + "/program.args")) << c.then;
        EXPECT_FALSE(IsUnreapedChild(PkexecPid())) << c.then;  // reaped before the answer
    }
}

TEST_F(LinuxRunas, WhatCannotBeStartedIsRefusedBeforePkexecRuns) {
    Pkexec("exec \"$@\"");
    const std::string plain = dir + "/plain";
    std::ofstream(plain) << "x";
    const struct {
        const char* what;
        std::string file;
        std::string directory;
        const char16_t* verb;
        uint32_t error;
    } cases[] = {
        {"another verb", program, "", u"open", 1155},
        {"no verb", program, "", nullptr, 1155},
        {"no program", "", "", u"runas", 2},
        {"a missing program", dir + "/missing", "", u"runas", 2},
        {"a bare name not on PATH", "no-such-program", "", u"runas", 2},
        {"a file that is not executable", plain, "", u"runas", 5},
        {"a directory", dir, "", u"runas", 5},
        {"a missing working directory", program, dir + "/missing", u"runas", 3},
        {"a working directory that is a file", program, plain, u"runas", 267},
    };
    for (const auto& c : cases) {
        const std::u16string directory = BytesToUtf16(c.directory);
        EXPECT_FALSE(Run(BytesToUtf16(c.file), nullptr, c.directory.empty() ? nullptr : directory.c_str(),
                         c.verb))
            << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
        EXPECT_EQ(process, platform::NullHandle) << c.what;
        EXPECT_FALSE(Exists(dir + "/pkexec.args")) << c.what;
    }
}

TEST_F(LinuxRunas, NoPkexecAnswersFileNotFound) {
    EXPECT_FALSE(Run(BytesToUtf16(program), u"x"));
    EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST_F(LinuxRunas, PkexecIsTheSystemsNeverOneOnPathOrInTheCurrentDirectory) {
    // PATH with a pkexec in it and an empty entry, the current directory, which has one too.
    Pkexec("exit 0");
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(bin.c_str()), 0);
    ::setenv("PATH", (bin + "::/nonexistent").c_str(), 1);
    const std::string found = platform::linux_layer::FindPkexec();
    EXPECT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(found.empty() || found == "/usr/bin/pkexec" || found == "/bin/pkexec") << found;
}

int PidfdsOfOurs() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link) == "anon_inode:[pidfd]") ++count;
    }
    return count;
}

TEST_F(LinuxRunas, APkexecStillAskingWhenTheControlEndsIsEnded) {
    // As after the elevation's time limit: the start is still waiting for pkexec (which here never
    // becomes the program) when the process exits.
    // It stays pkexec (a program of that name) for as long as it runs.
    Pkexec("while :; do sleep 1; done");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([this] { Run(BytesToUtf16(program), u"x"); }).detach();
        // Until the start keeps its pkexec for the exit (a second pidfd of it among ours) and the
        // stand-in has recorded its pid (its last record, the descriptors, is written after it).
        for (int i = 0; i < 3000 && (PidfdsOfOurs() < 2 || !Exists(dir + "/pkexec.fds")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::exit(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    ASSERT_TRUE(Exists(dir + "/pkexec.pid"));
    // Reaped by whoever inherited it; until then it may be a zombie, which is ended too.
    const std::string stat = "/proc/" + std::to_string(PkexecPid()) + "/stat";
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        const std::string line = ReadFile(stat);
        const size_t paren = line.rfind(')');
        ended = line.empty() || (paren != std::string::npos && line.compare(paren + 2, 1, "Z") == 0);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << ReadFile(stat);
    if (!ended) ::kill(PkexecPid(), SIGKILL);
}

TEST_F(LinuxRunas, AnElevationThatStartedIsNotEndedAtExit) {
    Pkexec("exec \"$@\"");
    std::ofstream(dir + "/hold") << "";
    ASSERT_TRUE(Run(BytesToUtf16(program), u"a"));
    platform::linux_layer::EndPending();  // what the exit runs: the program stays
    EXPECT_EQ(platform::WaitForSingleObject(process, 100), platform::WaitTimeout);
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0), 0);
    platform::CloseHandle(process);
    EXPECT_TRUE(ReapedEventually(PkexecPid()));
}

TEST_F(LinuxRunas, ABareProgramNameIsFoundOnPath) {
    Pkexec("exec \"$@\"");
    const std::string onPath = bin + "/tool";
    ::rename(program.c_str(), onPath.c_str());
    ASSERT_TRUE(Run(u"tool", u"b", nullptr, u"runas", 0));
    EXPECT_EQ(Fields(ReadFile(dir + "/pkexec.args")), (Strings{bin + "/pkexec", onPath, "b"}));
    EXPECT_TRUE(ReapedEventually(PkexecPid()));
}

}  // namespace
