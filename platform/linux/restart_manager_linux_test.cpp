// The Linux Restart Manager and process handles against the live system.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/calendar.h"
#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/linux/posix/bounded_child.h"
#include "platform/linux/proc/identify_files_for_tests.h"
#include "platform/linux/rm/remembered_details.h"
#include "platform/linux/rm/sessions.h"
#include "platform/linux/rm/stand_in_state.h"
#include "platform/linux/testing/test_support.h"
#include "platform/process.h"
#include "platform/restart_manager.h"

namespace {

using platform::linux_layer::Child;
using platform::linux_layer::HoldOpen;
using platform::linux_layer::KillChild;
using platform::linux_layer::RunInChild;

// Children of this test that hold one file open until they are ended.
class Holders {
public:
    Holders(const std::string& path, int count) {
        for (int i = 0; i < count; ++i) {
            children_.emplace_back([&path](int ready) { return HoldOpen(path, ready); });
            if (!children_.back().started()) {
                ADD_FAILURE() << "a holder did not start";
                children_.pop_back();
                return;
            }
            pids_.push_back(static_cast<uint32_t>(children_.back().pid()));
        }
    }
    // Ends one of them now, and forgets it: its pid may be another process's afterwards.
    void EndFirst() {
        children_.erase(children_.begin());
        pids_.erase(pids_.begin());
    }
    void EndAll() {
        children_.clear();
        pids_.clear();
    }
    const std::vector<uint32_t>& pids() const { return pids_; }

private:
    std::vector<Child> children_;
    std::vector<uint32_t> pids_;
};

class LinuxRestartManager : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(path_) << "x"; }
    std::u16string Path() const { return BytesToUtf16(path_); }

    const platform::linux_layer::TempDir temp_{"rm"};
    const std::string dir_ = temp_.path();
    const std::string path_ = dir_ + "/held \xE9.txt";  // not UTF-8: registered losslessly
};

TEST_F(LinuxRestartManager, TheBufferProtocolAndTheEntries) {
    Holders holders(path_, 20);
    // This process holds the file too, and is never one of the entries.
    const int mine = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    uint32_t session = 0;
    char16_t key[platform::CchRmSessionKey + 1];
    ASSERT_EQ(platform::RmStartSession(&session, 0, key), 0u);
    EXPECT_EQ(std::u16string(key).size(), platform::CchRmSessionKey);
    const std::u16string path = Path();
    const char16_t* files[] = {path.c_str()};
    ASSERT_EQ(platform::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr), 0u);

    std::vector<platform::RmProcessInfo> buffer(16);
    uint32_t needed = 16, filled = 16, reasons = 99;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), platform::ErrorMoreData);
    EXPECT_EQ(needed, 20u);

    buffer.assign(20, platform::RmProcessInfo{});
    needed = filled = 20;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    EXPECT_EQ(filled, 20u);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(reasons, 0u);

    std::vector<uint32_t> listed;
    for (const auto& e : buffer) {
        listed.push_back(e.process.processId);
        // The start time of the entry is the one that the process's own handle reads.
        const platform::UniqueHandle process(
            platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, e.process.processId));
        ASSERT_TRUE(process.valid());
        platform::FileTime creation, exit, kernel, user;
        ASSERT_TRUE(platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user));
        EXPECT_EQ(JoinFileTime(creation), JoinFileTime(e.process.processStartTime));
        EXPECT_NE(JoinFileTime(creation), 0u);
        EXPECT_EQ(e.appStatus, platform::RmStatusRunning);
        EXPECT_NE(e.appName[0], u'\0');
    }
    std::vector<uint32_t> expected = holders.pids();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // A buffer of none: only the count.
    needed = filled = 0;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, nullptr, &reasons), platform::ErrorMoreData);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(filled, 0u);

    EXPECT_EQ(platform::RmEndSession(session), 0u);
    EXPECT_EQ(platform::RmEndSession(session), platform::ErrorInvalidHandle);
    needed = filled = 20;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), platform::ErrorInvalidHandle);
    ::close(mine);
}

// A registered path means the file that it named when it was first looked up: renaming
// another file over it lists (and would signal) nobody of that other file.
TEST_F(LinuxRestartManager, ARegisteredPathMeansTheFileOfItsFirstLookup) {
    Holders shown(path_, 1);
    ASSERT_EQ(platform::GetFileAttributesW(Path().c_str()), platform::FileAttributeNormal);
    const std::string victim = dir_ + "/victim.txt";
    std::ofstream(victim) << "y";
    Holders others(victim, 2);
    ASSERT_EQ(::link(victim.c_str(), (dir_ + "/new").c_str()), 0);
    ASSERT_EQ(::rename((dir_ + "/new").c_str(), path_.c_str()), 0);

    uint32_t session = 0;
    char16_t key[platform::CchRmSessionKey + 1];
    ASSERT_EQ(platform::RmStartSession(&session, 0, key), 0u);
    const std::u16string path = Path();
    const char16_t* files[] = {path.c_str()};
    ASSERT_EQ(platform::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr), 0u);
    std::vector<platform::RmProcessInfo> buffer(4);
    uint32_t needed = 4, filled = 4, reasons = 0;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    ASSERT_EQ(filled, 1u);
    EXPECT_EQ(buffer[0].process.processId, shown.pids()[0]);
    EXPECT_EQ(platform::RmEndSession(session), 0u);
    ::unlink(victim.c_str());
}

TEST_F(LinuxRestartManager, AListThatShrankAfterMoreDataIsReadAgain) {
    Holders holders(path_, 3);
    uint32_t session = 0;
    char16_t key[platform::CchRmSessionKey + 1];
    ASSERT_EQ(platform::RmStartSession(&session, 0, key), 0u);
    const std::u16string path = Path();
    const char16_t* files[] = {path.c_str()};
    ASSERT_EQ(platform::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr), 0u);
    std::vector<platform::RmProcessInfo> buffer(3);
    uint32_t needed = 1, filled = 1, reasons = 0;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), platform::ErrorMoreData);
    EXPECT_EQ(needed, 3u);
    EXPECT_EQ(filled, 1u) << "what fits is filled in";
    // The answer that follows a too-small buffer is the same list, when it now fits: it is not
    // a second scan of /proc, which would miss the holder that ended in between.
    holders.EndFirst();
    needed = filled = 2;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), platform::ErrorMoreData);
    EXPECT_EQ(needed, 3u) << "a buffer still too small is answered from the same list";
    needed = filled = 3;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    EXPECT_EQ(filled, 3u);
    needed = filled = 3;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    EXPECT_EQ(filled, 2u) << "a later call scans again";
    holders.EndAll();
    needed = filled = 3;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(platform::RmEndSession(session), 0u);
}

// The start time and image of the process that `pid` names now, read through one handle.
bool ReadDetails(uint32_t pid, uint64_t& start, std::u16string& image) {
    const platform::UniqueHandle process(
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
    platform::FileTime creation, exit, kernel, user;
    char16_t name[4096] = {};
    uint32_t size = 4096;
    if (!process.valid() || !platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user) ||
        !platform::QueryFullProcessImageNameW(process.get(), 0, name, &size))
        return false;
    start = JoinFileTime(creation);
    image.assign(name, size);
    return true;
}

// The times and images that the scan read answer for a handle to that same process only: the
// identifier alone never selects them (another process may have it by now).
TEST_F(LinuxRestartManager, WhatTheScanReadAnswersForTheSameProcessOnly) {
    Holders holders(path_, 2);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0u);
    ASSERT_EQ(found.size(), 2u);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& h : found) {
        uint64_t start = 0;
        std::u16string image;
        ASSERT_TRUE(ReadDetails(h.pid, start, image));
        EXPECT_EQ(start, h.startTime);
        EXPECT_EQ(image, BytesToUtf16(self));
    }
    ASSERT_NE(found[0].identity, 0u) << "pidfds without identities: the live reads answer";
    // The first process's identity with made-up details, listed under the second one's pid.
    platform::linux_layer::Holder planted = found[0];
    planted.pid = found[1].pid;
    planted.startTime = 12345;
    planted.image = "/planted";
    platform::linux_layer::RememberDetails({planted});
    uint64_t start = 0;
    std::u16string image;
    ASSERT_TRUE(ReadDetails(found[0].pid, start, image));
    EXPECT_EQ(start, 12345u) << "the process that the scan read is answered from what it read";
    EXPECT_EQ(image, u"/planted");
    ASSERT_TRUE(ReadDetails(found[1].pid, start, image));
    EXPECT_EQ(start, found[1].startTime) << "another process is read from /proc";
    EXPECT_EQ(image, BytesToUtf16(self));

    // A /proc/PID directory handle has an inode number too, of another numbering: a record with
    // that number is not its process.
    const int directory = ::open(("/proc/" + std::to_string(found[1].pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(directory, &st), 0);
    planted.identity = st.st_ino;
    platform::linux_layer::RememberDetails({planted});
    platform::linux_layer::ProcessDetails recalled;
    EXPECT_FALSE(platform::linux_layer::RecallDetails(directory, recalled));
    ::close(directory);
    platform::linux_layer::RememberDetails({});
}

// A record is recalled by the identity it was remembered with, and by no other: a process whose
// identity was never remembered (one that took over a holder's pid between the scan and the
// reads, say) is read from /proc, never answered with the record that comes next in order.
TEST_F(LinuxRestartManager, AnIdentityNeverRememberedRecallsNoRecord) {
    Holders holders(path_, 1);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0u);
    ASSERT_EQ(found.size(), 1u);
    if (found[0].identity == 0) GTEST_SKIP() << "pidfds without identities: nothing is recalled";
    // Another process's record, whose identity is the next one after the holder's.
    platform::linux_layer::Holder next = found[0];
    next.pid = 0x3FFFFFFF;  // beyond any pid
    next.identity = found[0].identity + 1;
    next.pidfd.reset();
    next.startTime = 12345;
    next.image = "/planted";
    platform::linux_layer::RememberDetails({next});
    uint64_t start = 0;
    std::u16string image;
    const bool read = ReadDetails(found[0].pid, start, image);
    platform::linux_layer::RememberDetails({});
    ASSERT_TRUE(read);
    EXPECT_EQ(start, found[0].startTime);
    EXPECT_EQ(image, BytesToUtf16(std::filesystem::read_symlink("/proc/self/exe").string()));
}

// A child of this test with the given pid (clone3 with set_tid, which needs root), waiting until
// it is ended; -1 with errno set when the kernel refuses.
pid_t ChildWithPid(pid_t pid) {
    struct clone_args args {};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        for (;;) ::pause();
    }
    return static_cast<pid_t>(child);
}

// Once a holder that the scan read is gone and another process has its pid, opening that pid
// names the new process, whose details come from /proc: never what the scan read of the old one,
// not even right after the old one was opened by that pid.
TEST_F(LinuxRestartManager, AReusedPidIsANewProcessNotTheOldRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process with a chosen pid";
    Holders holders(path_, 1);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0u);
    ASSERT_EQ(found.size(), 1u);
    if (found[0].identity == 0) GTEST_SKIP() << "pidfds without identities: nothing is recalled";
    const uint32_t pid = found[0].pid;
    // What the scan read, made unmistakable.
    found[0].startTime = 12345;
    found[0].image = "/planted";
    platform::linux_layer::RememberDetails(found);
    uint64_t start = 0;
    std::u16string image;
    ASSERT_TRUE(ReadDetails(pid, start, image));
    EXPECT_EQ(start, 12345u) << "the process that the scan read is answered from what it read";
    EXPECT_EQ(image, u"/planted");

    holders.EndFirst();
    const pid_t reused = ChildWithPid(static_cast<pid_t>(pid));
    if (reused < 0) {
        platform::linux_layer::RememberDetails({});
        GTEST_SKIP() << "no process with a chosen pid (errno " << errno << ")";
    }
    platform::linux_layer::ProcessTimes times;
    const bool timesRead = platform::linux_layer::ReadProcessTimes(platform::linux_layer::LiveRoot(), pid, times);
    const bool opened = ReadDetails(pid, start, image);
    KillChild(reused);
    platform::linux_layer::RememberDetails({});
    ASSERT_TRUE(timesRead);
    ASSERT_TRUE(opened) << "the new process with the pid can be opened";
    EXPECT_EQ(start, times.start);
    EXPECT_NE(image, u"/planted");
}

// The same open pidfd: a duplicate, not another kernel object for the process.
bool SameOpenFile(int a, int b) {
    return ::syscall(SYS_kcmp, ::getpid(), ::getpid(), KCMP_FILE, a, b) == 0;
}

// A holder the scan proved is opened as a duplicate of the pidfd the scan kept: each handle is
// that one kernel object, closing it leaves the scan's, and its number means that process only
// until it is closed. Once the process is reaped, its pid no longer opens it.
TEST_F(LinuxRestartManager, AHolderIsOpenedAsTheScansOwnPidfd) {
    Holders holders(path_, 2);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0u);
    ASSERT_EQ(found.size(), 2u);
    if (found[0].identity == 0)
        GTEST_SKIP() << "pidfds without identities: the query opens none of the kept ones";
    for (const auto& h : found) ASSERT_TRUE(h.pidfd) << "the scan keeps the pidfd of " << h.pid;
    const int kept = found[0].pidfd->fd.get();

    const platform::Handle first = platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[0].pid);
    const platform::Handle second = platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[0].pid);
    ASSERT_GT(first, 2);
    ASSERT_GT(second, 2);
    EXPECT_NE(first, second);
    EXPECT_TRUE(SameOpenFile(static_cast<int>(first), kept));
    EXPECT_TRUE(SameOpenFile(static_cast<int>(second), kept));
    EXPECT_EQ(::fcntl(static_cast<int>(first), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(platform::CloseHandle(first));
    EXPECT_GE(::fcntl(kept, F_GETFD), 0) << "closing a handle closes the duplicate only";
    platform::FileTime creation, exit, kernel, user;
    ASSERT_TRUE(platform::GetProcessTimes(second, &creation, &exit, &kernel, &user));
    EXPECT_EQ(JoinFileTime(creation), found[0].startTime);

    // The number of a closed handle, given to something else, is no process.
    const int number = static_cast<int>(second);
    EXPECT_TRUE(platform::CloseHandle(second));
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    ASSERT_EQ(::dup3(devNull, number, O_CLOEXEC), number);
    ::close(devNull);
    EXPECT_FALSE(platform::GetProcessTimes(number, &creation, &exit, &kernel, &user));
    char16_t image[4096];
    uint32_t size = 4096;
    EXPECT_FALSE(platform::QueryFullProcessImageNameW(number, 0, image, &size));
    ::close(number);

    holders.EndFirst();
    platform::SetLastError(0);
    EXPECT_EQ(platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[0].pid),
              platform::NullHandle)
        << "a reaped holder is not handed out";
    EXPECT_EQ(platform::GetLastError(), platform::ErrorInvalidParameter);
    platform::linux_layer::RememberDetails({});
}

// Where the soft descriptor limit leaves no room above what is open, the scan keeps no pidfds
// and the holders are opened and read as before; descriptors stay for the rest of the run.
TEST_F(LinuxRestartManager, WithNoRoomForPidfdsTheHoldersAreReadAsBefore) {
    Holders holders(path_, 3);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<platform::linux_layer::Holder> found;
    EXPECT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0u);
    std::vector<uint64_t> starts;
    std::vector<std::u16string> images;
    for (const auto& h : found) {
        uint64_t start = 0;
        std::u16string image;
        EXPECT_TRUE(ReadDetails(h.pid, start, image)) << h.pid;
        starts.push_back(start);
        images.push_back(image);
    }
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(spare, 0);
    if (spare >= 0) ::close(spare);
    ASSERT_EQ(found.size(), 3u);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_FALSE(found[i].pidfd) << "no room: no pidfd kept";
        EXPECT_EQ(starts[i], found[i].startTime);
        EXPECT_EQ(images[i], BytesToUtf16(self));
    }
    platform::linux_layer::RememberDetails({});
}

// The scan reads the names of the first holders it finds only, as many as a report lists; a
// caller that asks for more holders than that gets every one of them named in full all the same.
TEST_F(LinuxRestartManager, HoldersBeyondThoseTheScanDetailsAreNamedInFull) {
    const uint32_t count = static_cast<uint32_t>(platform::linux_layer::DetailedHolders) + 4;
    std::ifstream pidMax("/proc/sys/kernel/pid_max"), loadavg("/proc/loadavg");
    uint64_t maxPids = 0;
    std::string skip, tasks;
    pidMax >> maxPids;
    loadavg >> skip >> skip >> skip >> tasks;
    const uint64_t running = std::stoull(tasks.substr(tasks.find('/') + 1));
    if (maxPids < running + count + 4000) GTEST_SKIP() << "no room for " << count << " more processes";
    // `sleep` started by a name longer than a command name's 15 bytes, the file open in each.
    const std::string name = "a-holder-by-a-long-name";
    const std::string program = dir_ + "/" + name;
    ASSERT_EQ(::symlink("/bin/sleep", program.c_str()), 0);
    const int held = ::open(path_.c_str(), O_RDONLY);  // inherited
    ASSERT_GE(held, 0);
    std::vector<pid_t> pids;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    for (uint32_t i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) break;
        pids.push_back(pid);
    }
    ::close(held);
    ::unlink(program.c_str());
    struct EndAll {
        std::vector<pid_t>& pids;
        ~EndAll() {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
            for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
        }
    } endAll{pids};
    ASSERT_EQ(pids.size(), count);

    uint32_t session = 0;
    char16_t key[platform::CchRmSessionKey + 1];
    ASSERT_EQ(platform::RmStartSession(&session, 0, key), 0u);
    const std::u16string path = Path();
    const char16_t* files[] = {path.c_str()};
    ASSERT_EQ(platform::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr), 0u);
    std::vector<platform::RmProcessInfo> buffer(count);
    uint32_t needed = count, filled = count, reasons = 0;
    ASSERT_EQ(platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons), 0u);
    ASSERT_EQ(filled, count);
    size_t named = 0;
    for (const auto& e : buffer) named += std::u16string(e.appName) == BytesToUtf16(name);
    EXPECT_EQ(named, count);
    EXPECT_EQ(platform::RmEndSession(session), 0u);
    platform::linux_layer::RememberDetails({});
}

// A scan that runs out of descriptors cannot know who holds the file: the list fails with the
// shortage's code, and is never a shorter one. Every limit from none to spare up to a few more
// than the scan needs, one thread, in a child that keeps the limits to itself.
TEST_F(LinuxRestartManager, AScanWithoutDescriptorsFailsTheListInsteadOfShorteningIt) {
    Holders holders(path_, 1);
    const platform::linux_layer::ChildRun child = RunInChild([&](int answer) {
        ::setenv("CONTROL_SCAN_THREADS", "1", 1);
        uint32_t session = 0;
        char16_t key[platform::CchRmSessionKey + 1];
        const std::u16string path = Path();
        const char16_t* files[] = {path.c_str()};
        if (platform::RmStartSession(&session, 0, key) != 0 ||
            platform::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) != 0)
            return 90;
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        std::string said;
        for (int spare = 0; spare <= 6; ++spare) {
            limit.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 91;
            std::vector<platform::RmProcessInfo> buffer(16);
            uint32_t needed = 16, filled = 16, reasons = 0;
            const uint32_t r = platform::RmGetList(session, &needed, &filled, buffer.data(), &reasons);
            const bool listed = r == platform::ErrorSuccess && filled == 1 &&
                                buffer[0].process.processId == holders.pids()[0];
            if (!listed && r != platform::ErrorTooManyOpenFiles)
                said += std::to_string(spare) + " spare: " + std::to_string(r) + " with " +
                        std::to_string(filled) + "; ";
        }
        return ::write(answer, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 92;
    });
    const std::string& said = child.said;
    const int status = child.status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "") << "listed neither the holder nor a shortage";
}

TEST_F(LinuxRestartManager, ArgumentChecks) {
    uint32_t session = 0;
    char16_t key[platform::CchRmSessionKey + 1];
    EXPECT_EQ(platform::RmStartSession(nullptr, 0, key), platform::ErrorInvalidParameter);
    EXPECT_EQ(platform::RmStartSession(&session, 0, nullptr), platform::ErrorInvalidParameter);
    ASSERT_EQ(platform::RmStartSession(&session, 0, key), 0u);
    uint32_t needed = 1, filled = 1, reasons = 0;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, nullptr, &reasons), platform::ErrorInvalidParameter);
    EXPECT_EQ(platform::RmGetList(session, nullptr, &filled, nullptr, &reasons), platform::ErrorInvalidParameter);
    EXPECT_EQ(platform::RmRegisterResources(session, 1, nullptr, 0, nullptr, 0, nullptr),
              platform::ErrorInvalidParameter);
    EXPECT_EQ(platform::RmRegisterResources(session + 1000, 0, nullptr, 0, nullptr, 0, nullptr),
              platform::ErrorInvalidHandle);
    needed = filled = 0;
    EXPECT_EQ(platform::RmGetList(session, &needed, &filled, nullptr, &reasons), 0u) << "nothing registered";
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(platform::RmEndSession(session), 0u);

    std::vector<uint32_t> sessions;
    uint32_t result = 0;
    while ((result = platform::RmStartSession(&session, 0, key)) == 0 && sessions.size() < 100)
        sessions.push_back(session);
    EXPECT_EQ(result, platform::ErrorMaxSessionsReached);
    EXPECT_EQ(sessions.size(), 64u);
    for (uint32_t s : sessions) platform::RmEndSession(s);
}

TEST(LinuxRestartManagerScan, TheThreadCountSetting) {
    const struct {
        const char* value;  // null: unset
        unsigned threads;
    } cases[] = {
        {nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"15", 15},
        {"256", 256}, {"257", 256}, {"99999999999999999999", 256},  // capped, never wrapped
        {"-1", 0}, {"4x", 0}, {"300x", 0}, {" 4", 0}, {"four", 0},                // not a number: one per core
    };
    const char* saved = std::getenv("CONTROL_SCAN_THREADS");
    const std::string before = saved ? saved : "";
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("CONTROL_SCAN_THREADS", c.value, 1);
        else
            ::unsetenv("CONTROL_SCAN_THREADS");
        EXPECT_EQ(platform::linux_layer::ScanThreadsSetting(), c.threads) << (c.value ? c.value : "(unset)");
    }
    if (saved)
        ::setenv("CONTROL_SCAN_THREADS", before.c_str(), 1);
    else
        ::unsetenv("CONTROL_SCAN_THREADS");
}

TEST(LinuxProcessHandle, AHandleMeansOneProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) ::pause();
    }
    const platform::UniqueHandle process(
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, static_cast<uint32_t>(child)));
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(::fcntl(static_cast<int>(process.get()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    platform::FileTime creation, exit, kernel, user;
    ASSERT_TRUE(platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user));
    char16_t image[4096];
    uint32_t size = 4096;
    ASSERT_TRUE(platform::QueryFullProcessImageNameW(process.get(), 0, image, &size));
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::u16string(image, size), BytesToUtf16(std::string(self, static_cast<size_t>(n))));
    uint32_t small = 3;
    EXPECT_FALSE(platform::QueryFullProcessImageNameW(process.get(), 0, image, &small)) << "too small a buffer";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The identifier may be given to another process now; the handle still names the old one.
    EXPECT_FALSE(platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user));
    size = 4096;
    EXPECT_FALSE(platform::QueryFullProcessImageNameW(process.get(), 0, image, &size));

    EXPECT_EQ(platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, 0), platform::NullHandle);
    EXPECT_FALSE(platform::GetProcessTimes(platform::NullHandle, &creation, &exit, &kernel, &user));
    // A descriptor that is not a pidfd is no process.
    const int notAProcess = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(platform::GetProcessTimes(notAProcess, &creation, &exit, &kernel, &user));
    ::close(notAProcess);
}

// A process that this one may not signal (another user's, for a control without root) still
// lives: its handle reads it, as long as it has not been reaped.
TEST(LinuxProcessHandle, AProcessThatRefusesSignalsIsStillThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    const Child owned([](int ready) { return HoldOpen("", ready); });
    ASSERT_TRUE(owned.started());
    const uint32_t pid = static_cast<uint32_t>(owned.pid());
    platform::linux_layer::ProcessTimes times;
    ASSERT_TRUE(platform::linux_layer::ReadProcessTimes(platform::linux_layer::LiveRoot(), pid, times));
    const platform::linux_layer::ChildRun reader = RunInChild([&](int out) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 97;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != EPERM) return 96;
        const platform::UniqueHandle process(platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
        platform::FileTime creation, exit, kernel, user;
        const std::string said = !process.valid() ? "not opened"
                                 : platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)
                                     ? std::to_string(JoinFileTime(creation))
                                     : "not read";
        return ::write(out, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 95;
    });
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(reader.said, std::to_string(times.start));
}

TEST(LinuxProcessHandle, NeverTakesAStandardDescriptor) {
    const int savedIn = ::dup(0);
    ASSERT_GE(savedIn, 0);
    ::close(0);
    const platform::Handle h =
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, static_cast<uint32_t>(::getpid()));
    ::dup2(savedIn, 0);
    ::close(savedIn);
    EXPECT_GT(h, 2);
    platform::FileTime creation, exit, kernel, user;
    EXPECT_TRUE(platform::GetProcessTimes(h, &creation, &exit, &kernel, &user));
    EXPECT_TRUE(platform::CloseHandle(h));
}

// A look-up's child that has answered and is still ending while a scan runs is not waited for:
// it maps this very program, and the scan passes over it; it is reaped by the time the scan's
// answer is given.
TEST(LinuxLookUps, AChildStillEndingIsNoHolderOfTheProgram) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    platform::linux_layer::LookUpChildren& lookUps = platform::linux_layer::State().lookUps;
    platform::linux_layer::ReapEndingChildren(lookUps);
    pid_t child = 0;
    const auto answerThenLinger = [](const platform::linux_layer::Answer& answer) {
        const pid_t self = ::getpid();
        answer.Put(&self, sizeof self);
        const timespec linger{0, 300 * 1000 * 1000};
        ::nanosleep(&linger, nullptr);
    };
    const std::optional<std::string> got = platform::linux_layer::RunBounded(5000, answerThenLinger, sizeof child, lookUps);
    ASSERT_TRUE(got && got->size() == sizeof child);
    std::memcpy(&child, got->data(), sizeof child);
    ASSERT_EQ(::kill(child, 0), 0) << "still there while the scan runs";
    std::vector<platform::linux_layer::Holder> holders;
    ASSERT_EQ(platform::linux_layer::CurrentHolders(platform::linux_layer::IdentifyFiles({program}), holders), 0u);
    ASSERT_FALSE(holders.empty());
    for (const auto& h : holders) EXPECT_NE(h.pid, static_cast<uint32_t>(child));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "reaped already";
    platform::linux_layer::RememberDetails({});
}

}  // namespace
