// The Linux Restart Manager's shutdown against real processes that this test starts and ends.
#include "platform/linux/rm/shutdown.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/proc/identify_files_for_tests.h"
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/testing/test_support.h"
#include "platform/process.h"
#include "platform/restart_manager.h"

namespace {

using platform::linux_layer::Holder;
using platform::linux_layer::Stopped;

std::string Told(Stopped stopped) {
    switch (stopped) {
        case Stopped::All: return "all stopped";
        case Stopped::SomeRemain: return "some remain";
        case Stopped::NoneTouched: return "none touched";
    }
    return "?";
}

// An empty file in a directory of its own, removed with it.
class TempFile {
public:
    TempFile() { std::ofstream(path_) << ""; }
    const std::string& path() const { return path_; }

private:
    const platform::linux_layer::TempDir dir_{"shutdown"};
    const std::string path_ = dir_.path() + "/file";
};

// A child that holds `file` open (none when empty) until a signal ends it; with `ignoreTerm`
// it outlives SIGTERM. Returns once the file is open.
// With `slowTerm` it catches SIGTERM and takes 1.5 s to finish, then exits with 42.
constexpr int SlowExit = 42;

void FinishSlowly(int) {
    const timespec work{1, 500000000};
    ::nanosleep(&work, nullptr);
    ::_exit(SlowExit);
}

pid_t StartHolder(const std::string& file, bool ignoreTerm = false, bool slowTerm = false) {
    return platform::linux_layer::StartReadyChild([&](int ready) {
        if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
        if (slowTerm) ::signal(SIGTERM, FinishSlowly);
        return platform::linux_layer::HoldOpen(file, ready);
    });
}

// How the child ended: "SIGTERM", "SIGKILL", "exit N", or "running" (then it is ended here).
std::string EndOf(pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return "running";
    }
    if (r != pid) return "not a child";
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGTERM) return "SIGTERM";
        if (WTERMSIG(status) == SIGKILL) return "SIGKILL";
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

Holder HolderOf(pid_t pid) {
    Holder h;
    h.pid = static_cast<uint32_t>(pid);
    platform::linux_layer::ProcessTimes times;
    if (platform::linux_layer::ReadProcessTimes(platform::linux_layer::LiveRoot(), h.pid, times) == 0)
        h.startTime = times.start;
    h.applicationType = platform::RmConsole;
    return h;
}

// A session with the one file registered; ended when it goes out of scope.
class Session {
public:
    explicit Session(const std::string& file) {
        char16_t key[platform::CchRmSessionKey + 1];
        started_ = platform::RmStartSession(&handle_, 0, key) == platform::ErrorSuccess;
        const std::u16string name = BytesToUtf16(file);
        const char16_t* const files[] = {name.c_str()};
        registered_ = started_ && platform::RmRegisterResources(handle_, 1, files, 0, nullptr, 0, nullptr) ==
                                      platform::ErrorSuccess;
    }
    ~Session() {
        if (started_) platform::RmEndSession(handle_);
    }
    bool ready() const { return registered_; }
    uint32_t handle() const { return handle_; }

    uint32_t Listed() const {
        std::vector<platform::RmProcessInfo> buffer(16);
        uint32_t needed = 16, filled = 16, reasons = 0;
        if (platform::RmGetList(handle_, &needed, &filled, buffer.data(), &reasons) != platform::ErrorSuccess)
            return 9999;
        return filled;
    }

private:
    uint32_t handle_ = 0;
    bool started_ = false, registered_ = false;
};

TEST(LinuxShutdown, TermFirstThenKillAfterTheGracePeriod) {
    const TempFile file, other;
    const pid_t polite = StartHolder(file.path());
    const pid_t stubborn = StartHolder(file.path(), true);
    const pid_t unrelated = StartHolder(other.path());
    ASSERT_GT(polite, 0);
    ASSERT_GT(stubborn, 0);
    ASSERT_GT(unrelated, 0);
    const Session session(file.path());
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(session.Listed(), 2u);

    EXPECT_EQ(platform::RmShutdown(session.handle(), platform::RmForceShutdown, nullptr), platform::ErrorSuccess);
    EXPECT_EQ(session.Listed(), 0u);
    EXPECT_EQ(EndOf(polite), "SIGTERM");
    EXPECT_EQ(EndOf(stubborn), "SIGKILL");
    EXPECT_EQ(EndOf(unrelated), "running");
}

TEST(LinuxShutdown, WithoutForceAHolderThatIgnoresTermStays) {
    const TempFile file;
    const pid_t stubborn = StartHolder(file.path(), true);
    ASSERT_GT(stubborn, 0);
    const Session session(file.path());
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(session.Listed(), 1u);
    EXPECT_EQ(platform::RmShutdown(session.handle(), 0, nullptr), platform::ErrorFailShutdown);
    EXPECT_EQ(session.Listed(), 1u);
    EXPECT_EQ(EndOf(stubborn), "running");
}

TEST(LinuxShutdown, UnknownSessionAndFlags) {
    EXPECT_EQ(platform::RmShutdown(0xFFFFFFF0u, platform::RmForceShutdown, nullptr), platform::ErrorInvalidHandle);
    const TempFile file;
    const Session session(file.path());
    ASSERT_TRUE(session.ready());
    EXPECT_EQ(platform::RmShutdown(session.handle(), 0x4, nullptr), platform::ErrorInvalidParameter);
}

// A critical holder, or pid 1 however it is labelled, stops the whole shutdown before anything
// is signalled. The pid-1 entry carries a start time that pid 1 does not have, so that even
// without the guard it would be taken for a reused pid and never signalled.
TEST(LinuxShutdown, ACriticalHolderOrPidOneRefusesWithoutTouchingAnyone) {
    for (const bool pidOne : {false, true}) {
        SCOPED_TRACE(pidOne ? "pid 1, labelled a console application" : "a holder labelled critical");
        const pid_t first = StartHolder("");
        const pid_t other = StartHolder("");
        ASSERT_GT(first, 0);
        ASSERT_GT(other, 0);
        Holder marked = HolderOf(other);
        if (pidOne) {
            marked.pid = 1;
            marked.startTime = 1;
        } else {
            marked.applicationType = platform::RmCritical;
        }
        EXPECT_EQ(platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), {HolderOf(first), marked}, true),
                  Stopped::NoneTouched);
        EXPECT_EQ(EndOf(first), "running");
        EXPECT_EQ(EndOf(other), "running");
    }
}

// Only the process the scan saw is signalled: by its start time, and never this process.
TEST(LinuxShutdown, OnlyTheProcessTheScanSaw) {
    struct Case {
        const char* name;
        int64_t startShift;  // added to the holder's real start time
        bool unknownStart;
        bool withSelf;
        Stopped result;
        const char* end;
    } cases[] = {
        {"the listed process", 0, false, false, Stopped::All, "SIGTERM"},
        {"the pid now names a later process: the listed one is gone", 1, false, false,
         Stopped::All, "running"},
        {"the pid now names an earlier start", -1, false, false, Stopped::All, "running"},
        {"no start time seen: it cannot be made sure of", 0, true, false, Stopped::SomeRemain,
         "running"},
        {"this process is left out and not counted, the other holder is ended", 0, false, true,
         Stopped::All, "SIGTERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = StartHolder("");
        ASSERT_GT(child, 0);
        Holder h = HolderOf(child);
        ASSERT_NE(h.startTime, 0u);
        h.startTime = c.unknownStart ? 0 : h.startTime + static_cast<uint64_t>(c.startShift);
        std::vector<Holder> holders = {h};
        if (c.withSelf) holders.insert(holders.begin(), HolderOf(::getpid()));
        EXPECT_EQ(platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), holders, true), c.result);
        EXPECT_EQ(EndOf(child), c.end);
    }
}

// A holder that saves its work on SIGTERM gets the time it needs, also one that was stopped
// (kill -STOP): SIGCONT follows SIGTERM so that it can run its handler.
TEST(LinuxShutdown, AHolderThatNeedsTimeEndsByItsOwnHand) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped before the shutdown" : "running");
        const pid_t holder = StartHolder("", false, true);
        ASSERT_GT(holder, 0);
        if (stopped) {
            ::kill(holder, SIGSTOP);
            int status = 0;
            ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
            ASSERT_TRUE(WIFSTOPPED(status));
        }
        EXPECT_EQ(platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), {HolderOf(holder)}, true),
                  Stopped::All);
        EXPECT_EQ(EndOf(holder), "exit " + std::to_string(SlowExit));
    }
}

TEST(LinuxShutdown, AHolderThatIsGoneAlreadyCountsAsStopped) {
    const pid_t child = StartHolder("");
    ASSERT_GT(child, 0);
    const Holder h = HolderOf(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), {h}, true), Stopped::All);
}

// Runs `work` in a child process and returns what was written to the descriptor it is given
// (by it or by processes it starts), followed by "child: STATUS" unless the child exited with 0.
std::string InChild(const std::function<int(int out)>& work) {
    const platform::linux_layer::ChildRun run = platform::linux_layer::RunInChild(work);
    const bool clean = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    return clean ? run.said : run.said + "child: " + std::to_string(run.status);
}

// Writes `text`; 0 when written.
int Tell(int out, const std::string& text) {
    return ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 95;
}

// Waits for `pid` and exits as it did.
int ExitAs(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The ancestors of the control up to its session leader are never signalled: they stay and
// count; a holder that is no ancestor is ended. The chain is leader -> middle -> stopper.
TEST(LinuxShutdown, TheAncestorsUpToTheSessionLeaderStay) {
    const std::string said = InChild([](int out) {
        ::setsid();
        const pid_t leader = ::getpid();
        const pid_t middle = ::fork();
        if (middle == 0) {
            const pid_t stopper = ::fork();
            if (stopper == 0) {
                const pid_t other = StartHolder("");
                const Stopped r = platform::linux_layer::StopHolders(
                    platform::linux_layer::LiveRoot(), {HolderOf(leader), HolderOf(::getppid()), HolderOf(other)}, true);
                ::_exit(Tell(out, Told(r) + ", " + EndOf(other)));
            }
            ::_exit(ExitAs(stopper));
        }
        return ExitAs(middle);
    });
    EXPECT_EQ(said, "some remain, SIGTERM");
}

// Makes pidfd_open fail with ENOSYS in this process and its children, as an older kernel or a
// seccomp sandbox has it; false when the filter cannot be installed.
bool RefusePidfdOpen() {
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0 &&
           ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS;
}

// Without pidfd_open the /proc/PID directory stands in: root stays elevated, another process
// can be opened and read (and is no longer once it has been reaped), and the shutdown ends it.
TEST(LinuxShutdown, WithoutPidfdOpenTheProcessDirectoryServes) {
    const pid_t holder = StartHolder("");
    ASSERT_GT(holder, 0);
    const std::string said = InChild([&](int out) {
        if (!RefusePidfdOpen()) return 90;
        std::string text;
        platform::Handle token = platform::NullHandle;
        uint32_t elevated = 7;
        text += platform::OpenProcessToken(platform::GetCurrentProcess(), platform::TokenQuery, &token) &&
                        platform::GetTokenInformation(token, platform::TokenElevationClass, &elevated, 4, nullptr) &&
                        elevated == (::geteuid() == 0 ? 1u : 0u)
                    ? "token, "
                    : "no token, ";
        platform::CloseHandle(token);
        platform::FileTime creation, exit, kernel, user;
        const platform::UniqueHandle process(platform::OpenProcess(
            platform::ProcessQueryLimitedInformation, false, static_cast<uint32_t>(holder)));
        char16_t image[4096];
        uint32_t size = 4096;
        text += platform::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user) &&
                        (static_cast<uint64_t>(creation.highDateTime) << 32 | creation.lowDateTime) ==
                            HolderOf(holder).startTime &&
                        platform::QueryFullProcessImageNameW(process.get(), 0, image, &size) && size > 0
                    ? "read, "
                    : "not read, ";
        // Once reaped, the handle must not describe whatever takes the pid next.
        const pid_t reaped = StartHolder("");
        const platform::UniqueHandle gone(platform::OpenProcess(
            platform::ProcessQueryLimitedInformation, false, static_cast<uint32_t>(reaped)));
        text += gone.valid() ? "" : "not opened, ";
        if (reaped <= 0 || ::kill(reaped, SIGKILL) != 0 || ::waitpid(reaped, nullptr, 0) != reaped) return 91;
        text += platform::GetProcessTimes(gone.get(), &creation, &exit, &kernel, &user) ? "reaped read, " : "";
        const Stopped r = platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), {HolderOf(holder)}, true);
        return Tell(out, text + Told(r));
    });
    EXPECT_EQ(said, "token, read, all stopped");
    EXPECT_EQ(EndOf(holder), "SIGTERM");
}

// The host pid of this process's child with the namespace pid `child`, from the host /proc.
uint32_t HostPidOfChild(pid_t child) {
    std::ifstream children("/proc/thread-self/children");
    for (uint32_t pid = 0; children >> pid;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("NSpid:", 0) == 0 && line.substr(line.find_last_of(" \t") + 1) == std::to_string(child))
                return pid;
    }
    return 0;
}

// In a pid namespace that reads the host's /proc (unshare -p -f without a /proc of its own), a
// pid of the scan is a host pid: the signal reaches that very process or nobody, never the
// namespace's process that has the same number.
TEST(LinuxShutdown, InAnotherPidNamespaceOnlyTheScannedProcessIsReached) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
    const pid_t host = StartHolder("");
    ASSERT_GT(host, 0);
    const Holder hostHolder = HolderOf(host);
    const std::string said = InChild([&](int out) {
        if (::unshare(CLONE_NEWPID) != 0) return 90;
        const pid_t init = ::fork();
        if (init == 0) {
            // The namespace's next pid is the host holder's number.
            std::ofstream("/proc/sys/kernel/ns_last_pid") << host - 1;
            const pid_t twin = StartHolder("");
            const pid_t inner = StartHolder("");
            if (twin != host || inner <= 0) ::_exit(Tell(out, "no twin: " + std::to_string(twin)));
            // The namespace's own holder, as the host /proc lists it.
            Holder innerHolder = HolderOf(static_cast<pid_t>(HostPidOfChild(inner)));
            const Stopped r = platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(),
                                                               {hostHolder, innerHolder}, true);
            ::_exit(Tell(out, Told(r) + ", twin " + EndOf(twin) + ", inner " + EndOf(inner)));
        }
        return ExitAs(init);
    });
    EXPECT_EQ(said, "some remain, twin running, inner SIGTERM");
    EXPECT_EQ(EndOf(host), "running");
}

// Run as another user, the shutdown cannot signal root's holder: it stays, and the answer says so
// at once instead of after the grace periods.
TEST(LinuxShutdown, AnotherUsersHolderStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the holder as another user";
    const pid_t holder = StartHolder("");
    ASSERT_GT(holder, 0);
    const Holder h = HolderOf(holder);
    const platform::linux_layer::ChildRun stopper = platform::linux_layer::RunInChild([&](int answer) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 97;
        const Stopped r = platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), {h}, true);
        return ::write(answer, &r, sizeof r) == sizeof r ? 0 : 96;
    });
    Stopped r = Stopped::All;
    const bool read = stopper.said.size() == sizeof r;
    if (read) std::memcpy(&r, stopper.said.data(), sizeof r);
    const int status = stopper.status;
    ASSERT_TRUE(read) << "stopper status " << status;
    EXPECT_EQ(r, Stopped::SomeRemain);
    EXPECT_EQ(EndOf(holder), "running");
}

// Where this process's descriptors run out before every holder has been opened, the holders
// are stopped in batches: every one of them is signalled, and none is said to stay for want of
// a descriptor of ours.
TEST(LinuxShutdown, MoreHoldersThanDescriptorsAreStoppedInBatches) {
    constexpr int Holders = 60;
    const std::string said = InChild([](int out) {
        std::vector<pid_t> pids;
        std::vector<Holder> holders;
        for (int i = 0; i < Holders; ++i) {
            pids.push_back(StartHolder(""));
            if (pids.back() <= 0) return 90;
            holders.push_back(HolderOf(pids.back()));
        }
        // Room for the standard descriptors, the test's own and a few more: not for 60 targets.
        const rlimit low{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 91;
        const Stopped r = platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), holders, true);
        int terminated = 0;
        for (pid_t pid : pids) terminated += EndOf(pid) == "SIGTERM";
        return Tell(out, Told(r) + ", " + std::to_string(terminated) + " ended by SIGTERM");
    });
    EXPECT_EQ(said, "all stopped, " + std::to_string(Holders) + " ended by SIGTERM");
}

// The number of a holder that has gone is given at once to a process that never held the file,
// within the same clock tick, so that pid and start time are both the same (a pid namespace of
// the test's own, its next pid set through ns_last_pid): the newcomer is not signalled, whether
// the scan's record has the pidfd it kept, the identity it proved (and no pidfd, as where an
// identity outlives every descriptor of its process), or (where pidfds have no identities,
// before Linux 6.9) the kept pidfd alone.
TEST(LinuxShutdown, APidReusedWithinTheSameTickIsNotTheHolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
    struct Case {
        const char* what;
        bool identity;
        bool keptPidfd;
    } const cases[] = {
        {"the kept pidfd and the identity", true, true},
        {"the identity alone", true, false},
        {"the kept pidfd alone", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile file;
        const std::string said = InChild([&](int out) {
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return 90;
            const pid_t init = ::fork();
            if (init == 0) {
                // A /proc of the namespace's own, in a mount namespace of its own.
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                    ::_exit(91);
                const std::vector<platform::linux_layer::FileId> ids =
                    platform::linux_layer::IdentifyFiles({file.path()});
                const pid_t holder = StartHolder(file.path());
                platform::linux_layer::ProcRoot root = platform::linux_layer::LiveRoot();
                root.keepPidfds = c.keptPidfd;
                std::vector<Holder> scanned = platform::linux_layer::HoldersFound(root, ids, 1);
                if (holder <= 0 || scanned.size() != 1 || scanned[0].pid != static_cast<uint32_t>(holder))
                    ::_exit(Tell(out, "not scanned"));
                if (static_cast<bool>(scanned[0].pidfd) != c.keptPidfd || scanned[0].identity == 0)
                    ::_exit(Tell(out, "no pidfd or identity kept"));
                if (!c.identity) scanned[0].identity = 0;
                ::kill(holder, SIGKILL);
                ::waitpid(holder, nullptr, 0);
                std::ofstream("/proc/sys/kernel/ns_last_pid") << holder - 1;
                const pid_t newcomer = StartHolder("");
                if (newcomer != holder) ::_exit(Tell(out, "no reuse: " + std::to_string(newcomer)));
                // Started within the holder's tick, as on an idle machine it mostly is; on a busy
                // one the scan alone takes longer than a tick, so the record is given the
                // newcomer's.
                scanned[0].startTime = HolderOf(newcomer).startTime;
                const Stopped r = platform::linux_layer::StopHolders(platform::linux_layer::LiveRoot(), scanned, true);
                ::_exit(Tell(out, Told(r) + ", newcomer " + EndOf(newcomer)));
            }
            return ExitAs(init);
        });
        EXPECT_EQ(said, "all stopped, newcomer running");
    }
}

// The hold of the interrupting signals ends as it began where none came; one that came stays
// blocked and pending, so that it cannot end the control before it returns the shutdown's code.
TEST(LinuxShutdown, HeldBackSignalsAreReleasedOnlyWhereNoneCame) {
    struct Case {
        const char* what;
        int raised;  // 0: none
        bool blockedAfter;
    } const cases[] = {
        {"none came", 0, false},
        {"SIGHUP came", SIGHUP, true},
        {"SIGINT came", SIGINT, true},
        {"SIGTERM came", SIGTERM, true},
        {"SIGQUIT came", SIGQUIT, true},
    };
    for (const Case& c : cases) {
        const std::string said = InChild([&](int out) {
            platform::linux_layer::InterruptHold hold;
            platform::linux_layer::HoldInterrupts(hold);
            if (c.raised != 0) ::raise(c.raised);  // would end the child if it were not held back
            platform::linux_layer::ReleaseInterrupts(hold);
            sigset_t mask;
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            return Tell(out, sigismember(&mask, SIGTERM) == 1 ? "blocked" : "unblocked");
        });
        EXPECT_EQ(said, c.blockedAfter ? "blocked" : "unblocked") << c.what;
    }
}

// The count of closed holders follows each one as it exits, whatever their order: the first
// holder outlives SIGTERM until the second one has been counted, which the shutdown must see
// while it still waits for the first, within the grace period (so nothing stays).
int g_release = -1;  // in the first holder: a byte here lets it end

void EndWhenReleased(int) {
    char c = 0;
    while (::read(g_release, &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

TEST(LinuxShutdown, TheClosedCountFollowsEachHolderAsItGoes) {
    const TempFile file;
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t first = platform::linux_layer::StartReadyChild([&](int ready) {
        g_release = release[0];
        ::signal(SIGTERM, EndWhenReleased);
        return platform::linux_layer::HoldOpen(file.path(), ready);
    });
    const pid_t second = StartHolder(file.path());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    std::vector<std::pair<size_t, size_t>> told;
    const Stopped result = platform::linux_layer::StopHolders(
        platform::linux_layer::LiveRoot(), {HolderOf(first), HolderOf(second)}, false, [&](size_t closed, size_t of) {
            told.emplace_back(closed, of);
            if (closed == 1 && ::write(release[1], "x", 1) != 1) ADD_FAILURE() << "cannot release the first holder";
        });
    ::close(release[0]);
    ::close(release[1]);
    EXPECT_EQ(result, Stopped::All);
    EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(EndOf(first), "exit 0");
    EXPECT_EQ(EndOf(second), "SIGTERM");
}

}  // namespace
