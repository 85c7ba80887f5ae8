// The Linux Restart Manager and process handles against the live system.
#include <fcntl.h>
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
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/rm/process_handles.h"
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

// The start time and image of the process that `pid` names, read as the lock query reads them:
// opened for each call and closed right after it.
bool ReadDetails(uint32_t pid, uint64_t& start, std::u16string& image) {
    platform::FileTime creation, exit, kernel, user;
    char16_t name[4096] = {};
    uint32_t size = 4096;
    {
        const platform::UniqueHandle process(
            platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
        if (!process.valid() || !platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user))
            return false;
    }
    const platform::UniqueHandle process(platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
    if (!process.valid() || !platform::QueryFullProcessImageNameW(process.get(), 0, name, &size)) return false;
    start = JoinFileTime(creation);
    image.assign(name, size);
    return true;
}

// What the last scan read, made unmistakable: each holder started at 12345 + its place and runs
// "/planted-" and its place.
std::vector<platform::linux_layer::Holder> Planted(std::vector<platform::linux_layer::Holder> found) {
    for (size_t i = 0; i < found.size(); ++i) {
        found[i].startTime = 12345 + i;
        found[i].image = "/planted-" + std::to_string(i);
        found[i].imageKnown = true;
    }
    platform::linux_layer::RememberDetails(std::vector<platform::linux_layer::Holder>(found));
    return found;
}

// A holder that the scan proved is opened as that process: every handle of it answers what the
// scan read, as often as it is opened and closed; handles are each their own, a closed one is no
// process (not even once its place in the table is taken again), and a descriptor is no handle.
TEST_F(LinuxRestartManager, AHandleIsTheProcessTheScanProved) {
    Holders holders(path_, 2);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0);
    ASSERT_EQ(found.size(), 2u);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& h : found) {
        uint64_t start = 0;
        std::u16string image;
        ASSERT_TRUE(ReadDetails(h.pid, start, image));
        EXPECT_EQ(start, h.startTime) << "the scan's own reading";
        EXPECT_EQ(image, BytesToUtf16(self));
    }
    const std::vector<platform::linux_layer::Holder> planted = Planted(found);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < planted.size(); ++i) {
            uint64_t start = 0;
            std::u16string image;
            ASSERT_TRUE(ReadDetails(planted[i].pid, start, image));
            EXPECT_EQ(start, 12345 + i) << "answered from what the scan read, not from /proc";
            EXPECT_EQ(image, BytesToUtf16("/planted-" + std::to_string(i)));
        }
    }

    platform::FileTime creation, exit, kernel, user;
    const platform::Handle first = platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[0].pid);
    const platform::Handle second = platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[0].pid);
    ASSERT_NE(first, platform::NullHandle);
    ASSERT_NE(second, platform::NullHandle);
    EXPECT_NE(first, second);
    EXPECT_NE(first, platform::InvalidHandleValue);
    EXPECT_TRUE(platform::CloseHandle(first));
    ASSERT_TRUE(platform::GetProcessTimes(second, &creation, &exit, &kernel, &user)) << "closed alone";
    EXPECT_EQ(JoinFileTime(creation), 12345u);
    EXPECT_TRUE(platform::CloseHandle(second));
    platform::SetLastError(0);
    EXPECT_FALSE(platform::GetProcessTimes(first, &creation, &exit, &kernel, &user));
    EXPECT_EQ(platform::GetLastError(), platform::ErrorInvalidHandle);
    EXPECT_FALSE(platform::CloseHandle(second)) << "closed once only";
    const platform::UniqueHandle other(
        platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, found[1].pid));
    ASSERT_TRUE(other.valid());
    for (const platform::Handle closed : {first, second}) {
        char16_t image[64];
        uint32_t size = 64;
        EXPECT_FALSE(platform::GetProcessTimes(closed, &creation, &exit, &kernel, &user)) << "another's place now";
        EXPECT_FALSE(platform::QueryFullProcessImageNameW(closed, 0, image, &size));
    }
    ASSERT_TRUE(platform::GetProcessTimes(other.get(), &creation, &exit, &kernel, &user));
    EXPECT_EQ(JoinFileTime(creation), 12346u);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    EXPECT_FALSE(platform::GetProcessTimes(devNull, &creation, &exit, &kernel, &user)) << "a descriptor";
    ::close(devNull);
    platform::linux_layer::RememberDetails({});
}

// A record is recalled by the identity it was remembered with, and by no other: a process whose
// identity was never remembered (one that took over a holder's pid between the scan and the
// reads, say) is read from /proc, never answered with the record that comes next in order.
TEST_F(LinuxRestartManager, AnIdentityNeverRememberedRecallsNoRecord) {
    Holders holders(path_, 1);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0);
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

// Once a holder that the scan read has gone and another process has its pid, that other process
// is never the holder: a handle opened before still means the holder, and so does the pid until
// the next scan (what the report lists is what that scan proved); once a scan no longer proves
// the pid, it opens the new process, read from /proc, never what was read of the old one.
TEST_F(LinuxRestartManager, AReusedPidIsNotTheProcessTheScanProved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process with a chosen pid";
    Holders holders(path_, 1);
    std::vector<platform::linux_layer::Holder> found;
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({path_}), found), 0);
    ASSERT_EQ(found.size(), 1u);
    const uint32_t pid = found[0].pid;
    Planted(found);
    const platform::UniqueHandle before(platform::OpenProcess(platform::ProcessQueryLimitedInformation, false, pid));
    ASSERT_TRUE(before.valid());

    holders.EndFirst();
    const pid_t reused = ChildWithPid(static_cast<pid_t>(pid));
    if (reused < 0) {
        platform::linux_layer::RememberDetails({});
        GTEST_SKIP() << "no process with a chosen pid (errno " << errno << ")";
    }
    platform::FileTime creation, exit, kernel, user;
    const bool heldRead = platform::GetProcessTimes(before.get(), &creation, &exit, &kernel, &user);
    uint64_t start = 0, startUntilRescan = 0;
    std::u16string image, imageUntilRescan;
    const bool readUntilRescan = ReadDetails(pid, startUntilRescan, imageUntilRescan);
    std::vector<platform::linux_layer::Holder> now;
    const int rescanned = platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({path_}), now);
    platform::linux_layer::ProcessTimes times;
    const bool timesRead = platform::linux_layer::ReadProcessTimes(platform::linux_layer::LiveRoot(), pid, times) == 0;
    const bool opened = ReadDetails(pid, start, image);
    KillChild(reused);
    platform::linux_layer::RememberDetails({});
    ASSERT_TRUE(heldRead);
    EXPECT_EQ(JoinFileTime(creation), 12345u) << "the handle still means the holder";
    ASSERT_TRUE(readUntilRescan);
    EXPECT_EQ(startUntilRescan, 12345u) << "until the next scan the pid is what this one proved";
    EXPECT_EQ(imageUntilRescan, u"/planted-0");
    ASSERT_EQ(rescanned, 0u);
    EXPECT_TRUE(now.empty()) << "the newcomer holds nothing";
    ASSERT_TRUE(timesRead);
    ASSERT_TRUE(opened) << "the new process with the pid can be opened";
    EXPECT_EQ(start, times.start);
    EXPECT_NE(start, 12345u);
    EXPECT_NE(image, u"/planted-0");
}

// The list's scan keeps no descriptor of any holder; a shutdown's keeps the pidfd it proved of
// each holder only where an identity alone cannot prove the process later, and only as far as
// the descriptor limit leaves room for the rest of the run.
TEST_F(LinuxRestartManager, PidfdsAreKeptOnlyWhereTheyAreTheProof) {
    Holders holders(path_, 3);
    const std::vector<platform::linux_layer::FileId> ids = platform::linux_layer::IdentifyFiles({path_});
    std::vector<platform::linux_layer::Holder> listed, shutDown;
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(ids, listed), 0);
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(ids, shutDown, platform::linux_layer::ScanFor::Shutdown), 0);
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(shutDown.size(), 3u);
    const bool identities = platform::linux_layer::PidfsDevice().has_value();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(listed[i].pidfd) << "a list keeps none";
        EXPECT_EQ(listed[i].identity != 0, identities);
        EXPECT_EQ(shutDown[i].identity, listed[i].identity) << "the same process, the same identity";
        EXPECT_EQ(static_cast<bool>(shutDown[i].pidfd), !platform::linux_layer::IdentitiesOutliveDescriptors());
    }

    // Where pidfds are kept, each is the process the scan proved; where the soft limit leaves no
    // room above what is open, none is, and descriptors stay for the rest of the run.
    platform::linux_layer::ProcRoot keeping = platform::linux_layer::LiveRoot();
    keeping.keepPidfds = true;
    const std::vector<platform::linux_layer::Holder> kept = platform::linux_layer::HoldersFound(keeping, ids);
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& h : kept) {
        ASSERT_TRUE(h.pidfd) << h.pid;
        EXPECT_EQ(h.pidfd->pid(), h.pid);
        if (identities) {
            EXPECT_EQ(platform::linux_layer::PidfdIdentity(h.pidfd->pidfd()), h.identity);
        }
    }
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::vector<platform::linux_layer::Holder> unkept = platform::linux_layer::HoldersFound(keeping, ids);
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(spare, 0);
    if (spare >= 0) ::close(spare);
    ASSERT_EQ(unkept.size(), 3u);
    for (const auto& h : unkept) EXPECT_FALSE(h.pidfd) << "no room: no pidfd kept";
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
    ASSERT_EQ(platform::linux_layer::ReadProcessTimes(platform::linux_layer::LiveRoot(), pid, times), 0);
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
    ASSERT_NE(h, platform::NullHandle);
    EXPECT_FALSE(h >= 0 && h <= 2);
    platform::FileTime creation, exit, kernel, user;
    EXPECT_TRUE(platform::GetProcessTimes(h, &creation, &exit, &kernel, &user)) << "what proves it is not on 0";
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
    ASSERT_EQ(platform::linux_layer::FindAndRememberHolders(platform::linux_layer::IdentifyFiles({program}), holders), 0);
    ASSERT_FALSE(holders.empty());
    for (const auto& h : holders) EXPECT_NE(h.pid, static_cast<uint32_t>(child));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "reaped already";
    platform::linux_layer::RememberDetails({});
}

}  // namespace
