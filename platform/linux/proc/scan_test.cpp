// The /proc scan: against trees made in a temp dir, then against the live system with holder
// processes of our own.
#include "platform/linux/proc/scan.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/linux/proc/identify_files_for_tests.h"
#include "platform/linux/proc/pidfs.h"
#include "platform/linux/proc/process_reads.h"
#include "platform/linux/testing/test_support.h"
#include "platform/restart_manager.h"

namespace {

using namespace platform::linux_layer;
using platform::linux_layer::TempDir;

// A literal with the NULs inside it.
template <size_t N>
std::string Raw(const char (&s)[N]) {
    // N counts the terminating NUL, so N - 1 drops just that one and keeps those inside:
    // Raw("vim\0notes\0") has N = 11 and gives 10 bytes. A string built from the bare pointer
    // would stop after "vim".
    return std::string(s, N - 1);
}

// An existing file is truncated, so a second call replaces its content. The temporary stream is
// destroyed at the end of the statement, so the data is flushed and the file closed before the
// scan reads it.
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Follows symlinks. A failed stat is recorded without ending the test, and the zeroed struct then
// yields device 0, inode 0.
FileId IdOfPath(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return IdOf(st.st_dev, st.st_ino);
}

// Keeps the order of the list, so a comparison with a literal also checks that the holders come
// sorted by pid and without duplicates.
std::vector<uint32_t> Pids(const std::vector<Holder>& holders) {
    std::vector<uint32_t> out;
    for (const auto& h : holders) out.push_back(h.pid);
    return out;
}

// A /proc tree of our own: a directory per process with the files the scan reads.
class FakeProc {
public:
    // Lets the child that runs as uid 65534 in the access test enter the tree; what is to be
    // private there is closed one entry at a time.
    FakeProc() { ::chmod(root_.c_str(), 0755); }

    struct Process {
        std::string comm = "app";
        std::string cmdline;
        std::string cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";
        int32_t tty = 0;
        uint32_t flags = 0;
        int threads = 1;
        uint64_t startTicks = 500;
        std::vector<std::string> fds;  // link targets
        std::string maps;
        std::string exe;  // link target; empty: none
        std::string root = "/";  // the process's view of the file system
        std::vector<std::string> fdinfo;  // beside `fds`, by position; empty: none written
        std::string mountinfo;
    };

    std::string Dir(uint32_t pid) const { return root_ + "/" + std::to_string(pid); }

    void Add(uint32_t pid, const Process& p) {
        const std::string dir = Dir(pid);
        ::mkdir(dir.c_str(), 0755);
        WriteFile(dir + "/stat", std::to_string(pid) + " (" + p.comm + ") S 1 " + std::to_string(pid) + " " +
                                     std::to_string(pid) + " " + std::to_string(p.tty) + " -1 " +
                                     std::to_string(p.flags) + " 0 0 0 0 3 2 0 0 20 0 " +
                                     std::to_string(p.threads) + " 0 " + std::to_string(p.startTicks) +
                                     " 1000 10\n");
        WriteFile(dir + "/cmdline", p.cmdline);
        WriteFile(dir + "/cgroup", p.cgroup);
        WriteFile(dir + "/maps", p.maps);
        ::mkdir((dir + "/fd").c_str(), 0755);
        for (size_t i = 0; i < p.fds.size(); ++i)
            EXPECT_EQ(::symlink(p.fds[i].c_str(), (dir + "/fd/" + std::to_string(i)).c_str()), 0);
        if (!p.exe.empty()) {
            EXPECT_EQ(::symlink(p.exe.c_str(), (dir + "/exe").c_str()), 0);
        }
        EXPECT_EQ(::symlink(p.root.c_str(), (dir + "/root").c_str()), 0);
        ::mkdir((dir + "/fdinfo").c_str(), 0755);
        for (size_t i = 0; i < p.fdinfo.size(); ++i)
            if (!p.fdinfo[i].empty()) WriteFile(dir + "/fdinfo/" + std::to_string(i), p.fdinfo[i]);
        WriteFile(dir + "/mountinfo", p.mountinfo);
    }

    // A thread with a descriptor table of its own.
    void AddTask(uint32_t pid, uint32_t tid, const std::vector<std::string>& fds) {
        // Add must have run for this pid: each mkdir makes one level, and without the process
        // directory the symlinks below fail. The thread count in stat is not changed here, so the
        // test sets Process::threads itself.
        const std::string task = Dir(pid) + "/task";
        ::mkdir(task.c_str(), 0755);
        ::mkdir((task + "/" + std::to_string(tid)).c_str(), 0755);
        const std::string fd = task + "/" + std::to_string(tid) + "/fd";
        ::mkdir(fd.c_str(), 0755);
        for (size_t i = 0; i < fds.size(); ++i)
            EXPECT_EQ(::symlink(fds[i].c_str(), (fd + "/" + std::to_string(i)).c_str()), 0);
    }

    // Boot time and tick rate are fixed, so that expected start times do not depend on the
    // machine.
    ProcRoot Root() const {
        ProcRoot r;
        r.path = root_;
        r.bootSeconds = 1709600000;
        r.ticksPerSecond = 100;
        return r;
    }

    const std::string& path() const { return root_; }

private:
    const TempDir dir_{"scan"};
    // Initialised from dir_, so it has to stay declared after it.
    const std::string root_ = dir_.path();
};

class ProcScanTree : public ::testing::Test {
protected:
    // Makes one file with two names and a second file that serves as the counterexample. The open
    // modes matter to the tests that scan or open as uid 65534.
    void SetUp() override {
        ::chmod(files_.c_str(), 0755);
        target_ = files_ + "/target.txt";
        other_ = files_ + "/other.txt";
        WriteFile(target_, "held");
        WriteFile(other_, "not held");
        ::chmod(target_.c_str(), 0644);
        ::chmod(other_.c_str(), 0644);
        // Both names lead to one inode. Tests hold or register the file through this name to show
        // that files are matched by device and inode, not by path.
        ASSERT_EQ(::link(target_.c_str(), (files_ + "/second-link.txt").c_str()), 0);
    }

    std::vector<FileId> Target() { return {IdOfPath(target_)}; }
    // The id is passed apart from the path so that a test can write a line whose device disagrees
    // with the named file. The path must be short enough for the buffer, or snprintf cuts the line
    // and its newline off.
    std::string MapsLineFor(const std::string& path, const FileId& id) {
        char line[256];
        // The device is written in hex and the inode in decimal, as the kernel does: major 254,
        // minor 1 becomes "fe:01".
        std::snprintf(line, sizeof line, "7f00-7f10 r--s 00000000 %02x:%02x %llu                  %s\n", id.major,
                      id.minor, static_cast<unsigned long long>(id.inode), path.c_str());
        return line;
    }

    const TempDir temp_{"scan"};
    // Initialised from temp_, so it has to stay declared after it.
    const std::string files_ = temp_.path();
    std::string target_, other_;
};

TEST_F(ProcScanTree, FindsEveryWayOfHoldingAndNothingElse) {
    FakeProc proc;
    const FileId id = IdOfPath(target_);
    // A deleted-but-open name of the file: a second link, opened by this test, then removed.
    const std::string doomed = files_ + "/doomed.txt";
    ASSERT_EQ(::link(target_.c_str(), doomed.c_str()), 0);
    const int openDoomed = ::open(doomed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(openDoomed, 0);
    ASSERT_EQ(::unlink(doomed.c_str()), 0);

    FakeProc::Process byFd;
    byFd.fds = {"/dev/null", other_, target_};
    proc.Add(101, byFd);
    FakeProc::Process byHardLink;
    byHardLink.fds = {files_ + "/second-link.txt"};
    proc.Add(102, byHardLink);
    FakeProc::Process byDeletedName;
    byDeletedName.fds = {"/proc/self/fd/" + std::to_string(openDoomed)};  // follows to the open file
    proc.Add(103, byDeletedName);
    FakeProc::Process byMapsOnly;
    byMapsOnly.maps = "5500-5600 r-xp 00000000 fe:00 1 /usr/bin/x\n" + MapsLineFor(target_, id);
    proc.Add(104, byMapsOnly);
    FakeProc::Process byExe;
    byExe.exe = target_;
    proc.Add(105, byExe);
    FakeProc::Process byOwnThreadTable;
    byOwnThreadTable.threads = 2;
    proc.Add(106, byOwnThreadTable);
    proc.AddTask(106, 107, {target_});
    FakeProc::Process unrelated;
    unrelated.fds = {other_, "/dev/null"};
    unrelated.maps = MapsLineFor(other_, IdOfPath(other_));
    unrelated.exe = other_;
    proc.Add(108, unrelated);
    FakeProc::Process singleThreadWithTaskDir;  // a task dir is read only for several threads
    proc.Add(109, singleThreadWithTaskDir);
    proc.AddTask(109, 110, {target_});

    EXPECT_EQ(Pids(HoldersFound(proc.Root(), {id})), (std::vector<uint32_t>{101, 102, 103, 104, 105, 106}));
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), {id}, 1)), (std::vector<uint32_t>{101, 102, 103, 104, 105, 106}))
        << "one thread finds the same";
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), IdentifyFiles({files_ + "/second-link.txt"}))),
              (std::vector<uint32_t>{101, 102, 103, 104, 105, 106}))
        << "registered by another of its names";
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), IdentifyFiles({other_}))), (std::vector<uint32_t>{101, 108}));
    EXPECT_TRUE(HoldersFound(proc.Root(), IdentifyFiles({files_ + "/missing"})).empty());
    ::close(openDoomed);
}

TEST_F(ProcScanTree, MapsAreMatchedByMajorAndMinorApart) {
    FakeProc proc;
    const FileId wide{0x103, 0x12c, 4242};  // minor 300
    FakeProc::Process p;
    p.maps = "7f00-7f10 r--s 00000000 103:12c 4242 /mnt/nvme/data.bin\n";
    proc.Add(201, p);
    FakeProc::Process q;
    q.maps = "7f00-7f10 r--s 00000000 103:2c 4242 /mnt/nvme/data.bin\n";  // minor 44: another device
    proc.Add(202, q);
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), {wide})), (std::vector<uint32_t>{201}));
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), {IdOf(makedev(0x103, 0x12c), 4242)})), (std::vector<uint32_t>{201}));

    // Same inode under another device number, as overlayfs and btrfs show mappings: the named
    // file decides, as the process sees it (its root), never as this process sees the name.
    const FileId id = IdOfPath(target_);
    const FileId shown{id.major + 1, id.minor, id.inode};
    FakeProc::Process overlay;
    overlay.maps = MapsLineFor(target_, shown);
    proc.Add(203, overlay);
    FakeProc::Process elsewhere;
    elsewhere.maps = MapsLineFor(other_, shown);
    proc.Add(204, elsewhere);
    // Its own view has another file under the target's name (a mount namespace of its own).
    const std::string view = files_ + "/view";
    ASSERT_EQ(::mkdir(view.c_str(), 0755), 0);
    ASSERT_EQ(::system(("mkdir -p '" + view + files_ + "' && echo other > '" + view + target_ + "'").c_str()), 0);
    FakeProc::Process otherView;
    otherView.root = view;
    otherView.maps = MapsLineFor(target_, shown);
    proc.Add(205, otherView);
    // A name that only its own view has, for the file.
    ASSERT_EQ(::link(target_.c_str(), (view + "/only-there.bin").c_str()), 0);
    FakeProc::Process ownName;
    ownName.root = view;
    ownName.maps = MapsLineFor("/only-there.bin", shown);
    proc.Add(206, ownName);
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), {id})), (std::vector<uint32_t>{203, 206}));
}

// A descriptor that statx cannot examine (here a link that loops, ELOOP; on a live system a user's
// FUSE mount, a seccomp filter, EIO) is told by its fdinfo record and the mount it names: another
// inode, or another file system, is another file; the file's inode on the file's device is the file;
// what could be the file and cannot be told fails the scan with the look-up's error.
TEST_F(ProcScanTree, ADescriptorThatCannotBeExaminedIsToldByItsRecord) {
    const FileId id = IdOfPath(target_);
    const std::string loop = files_ + "/loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const auto record = [](uint64_t inode) {
        return "pos:\t0\nflags:\t0100000\nmnt_id:\t77\nino:\t" + std::to_string(inode) + "\n";
    };
    const auto mount = [](uint32_t major, uint32_t minor, const char* type) {
        return "70 1 8:1 / / rw - ext4 /dev/sda1 rw\n77 70 " + std::to_string(major) + ":" + std::to_string(minor) +
               " / /mnt rw,relatime shared:9 - " + type + " src rw\n";
    };
    struct Case {
        const char* what;
        std::string fdinfo, mountinfo;
        bool holds;
        int failure;
    } cases[] = {
        {"another inode", record(id.inode + 1), mount(id.major, id.minor, "ext4"), false, 0},
        {"the file's inode on the file's device", record(id.inode), mount(id.major, id.minor, "ext4"), true, 0},
        {"the file's inode on a user's FUSE mount", record(id.inode), mount(0, 48, "fuse"), false, 0},
        {"the file's inode on btrfs, whose devices differ", record(id.inode), mount(0, 44, "btrfs"), false, ELOOP},
        {"the file's inode on a mount not listed", record(id.inode), mount(id.major, id.minor, "ext4").substr(0, 29),
         false, ELOOP},
        {"a record without the inode", "pos:\t0\nmnt_id:\t77\n", mount(id.major, id.minor, "ext4"), false, ELOOP},
        {"no record: closed meanwhile", "", "", false, 0},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        FakeProc::Process p;
        p.fds = {loop, other_};
        p.fdinfo = {c.fdinfo};
        p.mountinfo = c.mountinfo;
        proc.Add(601, p);
        FakeProc::Process plain;
        plain.fds = {target_};
        proc.Add(602, plain);
        std::vector<Holder> found;
        const int failure = FindHolders(proc.Root(), {id}, found, 1);
        EXPECT_EQ(failure, c.failure) << c.what;
        const std::vector<uint32_t> expected =
            c.failure != 0 ? std::vector<uint32_t>{} : c.holds ? std::vector<uint32_t>{601, 602} : std::vector<uint32_t>{602};
        EXPECT_EQ(Pids(found), expected) << c.what;
    }
}

TEST_F(ProcScanTree, WhatEachHolderReports) {
    FakeProc proc;
    struct Case {
        const char* what;
        uint32_t pid;
        std::string comm, cmdline, cgroup;
        int32_t tty;
        std::string appName;
        uint32_t type;
        std::string service;
    } cases[] = {
        {"pid 1 is critical", 1, "systemd", Raw("/sbin/init\0splash\0"), "0::/init.scope\n", 0, "init",
         platform::RmCritical, ""},
        {"a systemd service", 301, "sshd", Raw("/usr/sbin/sshd\0-D\0"), "0::/system.slice/ssh.service\n", 34816,
         "sshd", platform::RmService, "ssh"},
        {"a terminal makes a console application", 302, "vim", Raw("vim\0notes\0"), "0::/user.slice/x.scope\n",
         34817, "vim", platform::RmConsole, ""},
        {"else an application", 303, "editor", Raw("/opt/Ed/editor\0"), "", 0, "editor", platform::RmUnknownApp, ""},
        {"no command line: the comm name", 304, "worker (x)", "", "", 0, "worker (x)", platform::RmUnknownApp, ""},
        {"bytes that are not UTF-8", 305, "caf\xe9", Raw("/bin/caf\xe9\0"), "", 0, "caf\xe9",
         platform::RmUnknownApp, ""},
        {"a stat longer than one read", 307, std::string(5000, 'w'), "", "", 0, std::string(5000, 'w'),
         platform::RmUnknownApp, ""},
    };
    for (const auto& c : cases) {
        FakeProc::Process p;
        p.comm = c.comm;
        p.cmdline = c.cmdline;
        p.cgroup = c.cgroup;
        p.tty = c.tty;
        p.fds = {target_};
        proc.Add(c.pid, p);
    }
    FakeProc::Process kernelThread;
    kernelThread.flags = PfKthread;
    kernelThread.fds = {target_};
    proc.Add(306, kernelThread);

    const std::vector<Holder> holders = HoldersFound(proc.Root(), Target());
    ASSERT_EQ(holders.size(), std::size(cases)) << "kernel threads are skipped";
    for (size_t i = 0; i < holders.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(holders[i].pid, c.pid) << c.what;
        EXPECT_EQ(holders[i].appName, c.appName) << c.what;
        EXPECT_EQ(holders[i].applicationType, c.type) << c.what;
        EXPECT_EQ(holders[i].serviceName, c.service) << c.what;
        EXPECT_EQ(holders[i].sessionId, c.pid) << c.what;
        EXPECT_EQ(holders[i].startTime, StartFileTime(1709600000, 500, 100)) << c.what;
        EXPECT_EQ(holders[i].ownerUid, ::geteuid()) << c.what;
    }

    // Only the first holders found get their details from the scan; the others keep the command
    // name until CompleteDetails reads them, which it does only for the same process.
    ProcRoot limited = proc.Root();
    limited.detailedHolders = 1;
    std::vector<Holder> partial = HoldersFound(limited, Target(), 1);
    ASSERT_EQ(partial.size(), std::size(cases));
    EXPECT_EQ(partial[0].appName, "init");
    EXPECT_EQ(partial[1].serviceName, "") << "not read by the scan";
    EXPECT_EQ(partial[1].applicationType, platform::RmConsole) << "its service unread, its terminal decides";
    EXPECT_EQ(partial[1].ownerUid, ::geteuid());
    WriteFile(proc.Dir(303) + "/stat", "303 (editor) S 1 303 303 0 -1 0 0 0 0 0 3 2 0 0 20 0 1 0 900 1000 10\n");
    size_t dropped = 0;
    EXPECT_EQ(CompleteDetails(limited, Target(), partial, 4, dropped), 0);
    EXPECT_EQ(dropped, 0u) << "what was described is never dropped";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(partial[i].detailed) << cases[i].what;
        EXPECT_EQ(partial[i].appName, cases[i].appName) << cases[i].what;
        EXPECT_EQ(partial[i].applicationType, cases[i].type) << cases[i].what;
        EXPECT_EQ(partial[i].serviceName, cases[i].service) << cases[i].what;
    }
    EXPECT_FALSE(partial[3].detailed) << "another start time: another process, not read";
    EXPECT_FALSE(partial[4].detailed) << "not asked for";
    EXPECT_EQ(partial[4].appName, cases[4].comm);
}

TEST_F(ProcScanTree, VanishedAndBrokenProcessesAreSkipped) {
    FakeProc proc;
    FakeProc::Process holder;
    holder.fds = {target_};
    proc.Add(401, holder);
    ::mkdir((proc.path() + "/402").c_str(), 0755);                          // gone: nothing in it
    ASSERT_EQ(::symlink("/nonexistent", (proc.path() + "/403").c_str()), 0);  // gone: a dangling entry
    proc.Add(404, holder);
    ::unlink((proc.Dir(404) + "/stat").c_str());                            // gone after its fds
    proc.Add(405, holder);
    WriteFile(proc.Dir(405) + "/stat", "405 (half");                      // cut short
    FakeProc::Process dangling;
    dangling.fds = {files_ + "/closed-meanwhile", target_};
    proc.Add(406, dangling);                                                 // one fd gone, the next one held
    ::mkdir((proc.path() + "/self").c_str(), 0755);                          // not a process
    WriteFile(proc.path() + "/4070", "a file, not a directory");
    EXPECT_EQ(Pids(HoldersFound(proc.Root(), Target())), (std::vector<uint32_t>{401, 406}));

    ProcRoot missing = proc.Root();
    missing.path = proc.path() + "/no-such-root";
    EXPECT_TRUE(HoldersFound(missing, Target()).empty());
}

TEST_F(ProcScanTree, ProcessesThatDenyAccessAreSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a tree another user reads";
    FakeProc proc;
    FakeProc::Process holder;
    holder.fds = {target_};
    proc.Add(501, holder);
    FakeProc::Process privateFds = holder;
    proc.Add(502, privateFds);
    ::chmod((proc.Dir(502) + "/fd").c_str(), 0700);
    FakeProc::Process privateMaps;
    privateMaps.maps = MapsLineFor(target_, IdOfPath(target_));
    proc.Add(503, privateMaps);
    ::chmod((proc.Dir(503) + "/maps").c_str(), 0600);
    FakeProc::Process privateAll = holder;
    proc.Add(504, privateAll);
    ::chmod(proc.Dir(504).c_str(), 0700);

    const std::vector<FileId> target = Target();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody, the private parts cannot be read; the scan goes on without them.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const std::vector<Holder> found = HoldersFound(proc.Root(), target);
        ::_exit(found.size() == 1 && found[0].pid == 501 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- The live system ------------------------------------------------------------------------

// A child of this test that holds the file in one way and waits until it is ended.
class HolderProcess {
public:
    enum class How {
        Descriptor,
        MappingOnly,
        // A second thread with a descriptor table of its own opens the file; the main thread's
        // table never has it.
        OwnTableThread,
        // The file is mapped, then the main thread ends and a second thread goes on: the
        // process's own maps and exe show nothing any more.
        MappingAfterMainThreadEnds,
        // As user nobody, that a scan as nobody may read it.
        DescriptorAsNobody,
        // Far above the others, past a gap: more numbers than the table has descriptors.
        HighDescriptor,
    };

    HolderProcess(const std::string& path, How how)
        : child_([&](int ready) { return Hold(path, how, ready); }) {}

    void End() { child_.Kill(); }
    // 0 stands for a child that did not start. No process has that number, so the tests compare
    // with it before they rely on the pid.
    uint32_t pid() const { return child_.started() ? static_cast<uint32_t>(child_.pid()) : 0; }

private:
    // Carries the arguments through the single pointer that pthread_create passes on.
    struct Thread {
        std::string path;
        How how;
        int ready;
    };

    // In the child: holds the file and reports on `ready`; returns only on failure.
    static int Hold(const std::string& path, How how, int ready) {
        if (how == How::DescriptorAsNobody) {
            // A changed user makes the process undumpable, and so private; it is made readable again.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 2;
            how = How::Descriptor;
        }
        if (how == How::OwnTableThread || how == How::MappingAfterMainThreadEnds) {
            static Thread thread;
            thread = {path, how, ready};
            pthread_t t;
            if (how == How::MappingAfterMainThreadEnds && !MapFile(path)) return 4;
            if (::pthread_create(&t, nullptr, SecondThread, &thread) != 0) return 6;
            // The thread alone ends (pthread_exit would unwind through the test's frames).
            if (how == How::MappingAfterMainThreadEnds) ::syscall(SYS_exit, 0);
            for (;;) ::pause();
        }
        if (how == How::HighDescriptor) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0 || ::dup2(fd, 200) != 200 || ::close(fd) != 0) return 3;
        } else if (how == How::MappingOnly ? !MapFile(path) : ::open(path.c_str(), O_RDONLY) < 0) {
            return 3;
        }
        if (::write(ready, "r", 1) != 1) return 5;
        for (;;) ::pause();
    }

    static bool MapFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        // The mapping keeps the file in use after the close. A length of 1 is rounded up to a
        // whole page.
        const bool mapped = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
        ::close(fd);
        return mapped;
    }

    static void* SecondThread(void* argument) {
        const Thread& t = *static_cast<const Thread*>(argument);
        if (t.how == How::OwnTableThread) {
            // The order matters: unshare first gives this thread its own copy of the table, and
            // the open then lands in that copy. The other way round, the main thread's table would
            // have the file too.
            if (::unshare(CLONE_FILES) != 0 || ::open(t.path.c_str(), O_RDONLY) < 0) ::_exit(7);
        } else {
            // Ready once the main thread has ended: the process's own stat then says so.
            for (;;) {
                std::ifstream stat("/proc/self/stat");
                const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                // The last ')' ends the comm, and the state letter follows after one space: in
                // "1234 (name) Z 1" it stands at close + 2. Z appears once the main thread has
                // exited while this thread keeps the process alive.
                const size_t close = text.rfind(')');
                if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') break;
                ::usleep(1000);
            }
        }
        if (::write(t.ready, "r", 1) != 1) ::_exit(5);
        for (;;) ::pause();
    }

    platform::linux_layer::Child child_;
};

// What the process's own entries show: whether /proc/PID/fd has the file, and the size of the
// maps text. The fixtures below use it to hold the file where these entries do not show it.
bool OwnTableHolds(uint32_t pid, const FileId& id) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // The kernel hands out the lowest free number, so a file opened in a child with few
    // descriptors lies well below 64. Numbers that are not open make the stat fail and are passed
    // over.
    for (int fd = 0; fd < 64; ++fd) {
        struct stat st {};
        if (::stat((dir + "/" + std::to_string(fd)).c_str(), &st) == 0 && IdOf(st.st_dev, st.st_ino) == id)
            return true;
    }
    return false;
}

// Counts the bytes actually read, because files in /proc report a size of 0. Maps that cannot be
// opened also give 0.
size_t OwnMapsSize(uint32_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return std::string((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>()).size();
}

TEST_F(ProcScanTree, TheLiveSystem) {
    const std::vector<FileId> target = Target();
    EXPECT_TRUE(HoldersFound(LiveRoot(), target).empty()) << "this process does not hold what it only stat'ed";

    HolderProcess byFd(target_, HolderProcess::How::Descriptor);
    HolderProcess byMapping(target_, HolderProcess::How::MappingOnly);
    HolderProcess byLink(files_ + "/second-link.txt", HolderProcess::How::Descriptor);
    HolderProcess byOwnTable(target_, HolderProcess::How::OwnTableThread);
    HolderProcess byMappingAfterMainEnds(target_, HolderProcess::How::MappingAfterMainThreadEnds);
    HolderProcess byHighDescriptor(target_, HolderProcess::How::HighDescriptor);
    HolderProcess unrelated(other_, HolderProcess::How::Descriptor);
    for (const HolderProcess* p :
         {&byFd, &byMapping, &byLink, &byOwnTable, &byMappingAfterMainEnds, &byHighDescriptor, &unrelated})
        ASSERT_GT(p->pid(), 0u);
    ASSERT_FALSE(OwnTableHolds(byOwnTable.pid(), target[0])) << "only the second thread's table has it";
    ASSERT_EQ(OwnMapsSize(byMappingAfterMainEnds.pid()), 0u) << "the ended main thread shows no maps";

    std::vector<uint32_t> expected = {byFd.pid(), byMapping.pid(), byLink.pid(), byOwnTable.pid(),
                                      byMappingAfterMainEnds.pid(), byHighDescriptor.pid()};
    char selfLink[4096];
    const ssize_t selfSize = ::readlink("/proc/self/exe", selfLink, sizeof selfLink);
    ASSERT_GT(selfSize, 0);
    const std::string self(selfLink, static_cast<size_t>(selfSize));
    std::sort(expected.begin(), expected.end());
    // Maps walked by the kernel's query (where it has one) and read as text; descriptors looked
    // at by number and threads counted by links (where the kernel tells them so) and both read
    // the long way; one thread per core and a single one: the same holders.
    ProcRoot text = LiveRoot();
    text.queryMaps = false;
    ProcRoot longWay = LiveRoot();
    longWay.descriptorCounts = false;
    longWay.threadLinks = false;
    const struct {
        const char* what;
        const ProcRoot& root;
        unsigned threads;
    } ways[] = {{"maps queried, a thread per core", LiveRoot(), 0},
                {"maps read as text", text, 0},
                {"descriptors listed, threads counted by their stat", longWay, 0},
                {"a single thread", LiveRoot(), 1}};
    for (const auto& way : ways) {
        const std::vector<Holder> holders = HoldersFound(way.root, target, way.threads);
        EXPECT_EQ(Pids(holders), expected) << way.what;
        for (const Holder& h : holders) {
            ProcessTimes times;
            ASSERT_EQ(ReadProcessTimes(LiveRoot(), h.pid, times), 0);
            EXPECT_EQ(h.startTime, times.start) << "the list and the process agree on the start";
            EXPECT_EQ(h.ownerUid, ::geteuid());
            // Every holder is this test's program; the one whose main thread has ended too, by a live thread.
            EXPECT_TRUE(h.imageKnown) << way.what << ", pid " << h.pid;
            EXPECT_EQ(h.image, self) << way.what << ", pid " << h.pid;
            std::string image;
            EXPECT_TRUE(ReadImagePath(LiveRoot(), h.pid, image) == 0 && image == self) << "pid " << h.pid;
        }
    }

    const int mine = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    expected.push_back(static_cast<uint32_t>(::getpid()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Pids(HoldersFound(LiveRoot(), target)), expected) << "now this process truly holds it";
    ::close(mine);

    for (HolderProcess* p : {&byFd, &byMapping, &byLink, &byOwnTable, &byMappingAfterMainEnds, &byHighDescriptor})
        p->End();
    EXPECT_TRUE(HoldersFound(LiveRoot(), target).empty());
}

// Of the holders beyond those the scan details, only the pids are read; where one is listed after
// all, it is examined again as the process its pid has now: still a holder, it is read whole,
// as the scan reads a holder; one that has let the file go since is no longer listed.
TEST_F(ProcScanTree, HoldersLeftUndescribedAreReadWholeWhenListedOrDropped) {
    HolderProcess first(target_, HolderProcess::How::Descriptor);
    HolderProcess stays(target_, HolderProcess::How::Descriptor);
    HolderProcess leaves(target_, HolderProcess::How::Descriptor);
    HolderProcess byMapping(target_, HolderProcess::How::MappingOnly);
    for (const HolderProcess* p : {&first, &stays, &leaves, &byMapping}) ASSERT_GT(p->pid(), 0u);
    ProcRoot one = LiveRoot();
    one.detailedHolders = 1;
    std::vector<Holder> holders = HoldersFound(one, Target(), 1);
    ASSERT_EQ(holders.size(), 4u);
    EXPECT_TRUE(holders[0].detailed && holders[0].described);
    for (size_t i = 1; i < holders.size(); ++i) {
        EXPECT_FALSE(holders[i].described) << "only the pid";
        EXPECT_EQ(holders[i].startTime, 0u);
        EXPECT_TRUE(holders[i].appName.empty());
    }
    const uint32_t gone = leaves.pid();
    leaves.End();
    size_t dropped = 0;
    ASSERT_EQ(CompleteDetails(one, Target(), holders, holders.size(), dropped), 0);
    EXPECT_EQ(dropped, 1u);
    ASSERT_EQ(holders.size(), 3u);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Holder& h : holders) {
        EXPECT_NE(h.pid, gone);
        EXPECT_TRUE(h.detailed && h.described) << h.pid;
        ProcessTimes times;
        ASSERT_EQ(ReadProcessTimes(LiveRoot(), h.pid, times), 0);
        EXPECT_EQ(h.startTime, times.start) << h.pid;
        EXPECT_EQ(h.image, self) << h.pid;
        EXPECT_FALSE(h.appName.empty()) << h.pid;
        if (PidfsDevice()) {
            EXPECT_NE(h.identity, 0u) << "proven through its directory";
        }
    }
}

TEST_F(ProcScanTree, AScanAsAnotherUserSeesOnlyThatUsersProcesses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes of two users";
    HolderProcess roots(target_, HolderProcess::How::Descriptor);
    HolderProcess nobodys(target_, HolderProcess::How::DescriptorAsNobody);
    ASSERT_GT(roots.pid(), 0u);
    ASSERT_GT(nobodys.pid(), 0u);
    const std::vector<FileId> target = Target();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const std::vector<Holder> found = HoldersFound(LiveRoot(), target);
        ::_exit(Pids(found) == std::vector<uint32_t>{nobodys.pid()} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "root's holder is private, nobody's own is found";
}

// Two tmpfs mounts share the major device number 0, and their first files the same inode number:
// a holder that maps the file of one is no holder of the other's, whether the maps are asked of
// the kernel or read as text.
TEST(ProcScanLive, AMappingOfAnotherMountsFileWithTheSameInodeIsNotTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    const TempDir temp("scan");
    const std::string dir = temp.path();
    const ChildRun run = RunInChild([&](int out) {
        const std::string a = dir + "/a", b = dir + "/b";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mkdir(a.c_str(), 0700) != 0 || ::mkdir(b.c_str(), 0700) != 0 ||
            ::mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m") != 0 ||
            ::mount("tmpfs", b.c_str(), "tmpfs", 0, "size=1m") != 0)
            return 90;
        std::ofstream(a + "/file") << "a";
        std::ofstream(b + "/file") << "b";
        struct stat sa {}, sb {};
        if (::stat((a + "/file").c_str(), &sa) != 0 || ::stat((b + "/file").c_str(), &sb) != 0) return 91;
        std::string said;
        if (sa.st_ino != sb.st_ino || major(sa.st_dev) != major(sb.st_dev) || sa.st_dev == sb.st_dev)
            said = "no twins: " + std::to_string(sa.st_ino) + " " + std::to_string(sb.st_ino);
        const std::string mapped = a + "/file";
        const Child holder([&mapped](int ready) {
            const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) return 80;
            ::close(fd);
            return HoldOpen("", ready);
        });
        if (!holder.started()) return 92;
        const ProcRoot& queried = LiveRoot();
        ProcRoot text = LiveRoot();
        text.queryMaps = false;
        const ProcRoot* const roots[] = {&queried, &text};
        for (const ProcRoot* root : roots) {
            said += root->queryMaps ? "queried:" : " text:";
            for (const std::string& file : {a + "/file", b + "/file"})
                said += " " + std::to_string(HoldersFound(*root, IdentifyFiles({file})).size());
        }
        return ::write(out, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 93;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.said, "queried: 1 0 text: 1 0") << "the holder maps the first mount's file only";
}

// A program whose name ends so, run from a mount of its own mount namespace: its name is never
// looked up in ours (where it names nothing, or another file), so it is shown as it is.
TEST(ProcScanLive, AnImageNameThatEndsSoIsNeverLookedUpInOurNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const TempDir temp("scan");
    const std::string program = temp.path() + "/x (deleted)";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", temp.path().c_str(), "tmpfs", 0, nullptr) != 0 ||
            std::system(("cp /bin/sleep '" + program + "'").c_str()) != 0)
            ::_exit(90);
        if (::write(ready[1], "r", 1) != 1) ::_exit(91);  // the exec closes nothing: it stays open
        ::execl(program.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::string image;
    for (int i = 0; i < 500; ++i) {  // until the exec has happened
        if (ReadImagePath(LiveRoot(), static_cast<uint32_t>(child), image) == 0 && image == program) break;
        ::usleep(10000);
    }
    EXPECT_EQ(image, program);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(ProcScanLive, ImagePathWithoutTheDeletedSuffixUnlessTheNameHasIt) {
    const TempDir temp("scan");
    const std::string& dir = temp.path();
    struct Case {
        const char* what;
        std::string name;
        bool removed;
        std::string expected;
    } cases[] = {
        {"running", dir + "/sleeper", false, dir + "/sleeper"},
        {"removed while running", dir + "/gone", true, dir + "/gone"},
        {"a name that ends so", dir + "/odd (deleted)", false, dir + "/odd (deleted)"},
    };
    for (const auto& c : cases) {
        const std::string copy = "cp /bin/sleep '" + c.name + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(c.name.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string image;
        for (int i = 0; i < 500; ++i) {  // until the exec has happened
            if (ReadImagePath(LiveRoot(), static_cast<uint32_t>(child), image) == 0 &&
                image.find(c.name) != std::string::npos)
                break;
            ::usleep(10000);
        }
        if (c.removed) ::unlink(c.name.c_str());
        EXPECT_EQ(ReadImagePath(LiveRoot(), static_cast<uint32_t>(child), image), 0) << c.what;
        EXPECT_EQ(image, c.expected) << c.what;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace
