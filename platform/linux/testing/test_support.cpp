/*
 * Forks helper processes for tests and ties each to its parent by a pipe, whose single byte or end
 * of file tells the parent how far the child has got. The parent closes its copy of the write end
 * right after the fork, since end of file comes only when no process holds that end open. Children
 * leave through _exit, so they never return into the test that forked them or run its exit
 * handlers. Setup that goes wrong is mostly recorded with ADD_FAILURE, which lets the test run on,
 * so callers still have to check what they got.
 */
#include "platform/linux/testing/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform::linux_layer {

std::vector<Holder> HoldersFound(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads) {
    std::vector<Holder> holders;
    if (const int failure = FindHolders(root, files, holders, threads))
        ADD_FAILURE() << "the scan failed with errno " << failure;
    return holders;
}

TempDir::TempDir(const std::string& name) {
    std::string pattern = "/tmp/control-" + name + "-XXXXXX";
    // mkdtemp overwrites the six X's in place, so afterwards `pattern` is the real path. On
    // failure path_ stays empty, which tells the destructor to remove nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no directory " << pattern << ": errno " << errno;
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) ADD_FAILURE() << "could not remove " << path_ << ": " << error.message();
}

pid_t StartReadyChild(const std::function<int(int ready)>& body) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::_exit(body(ready[1]));
    }
    ::close(ready[1]);
    char c = 0;
    ssize_t n = -1;
    // Blocks until the child writes its byte (n is 1) or the last write end closes without one (n
    // is 0); a read interrupted by a signal is repeated.
    while (pid > 0 && (n = ::read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (pid > 0 && n != 1) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

int HoldOpen(const std::string& path, int ready) {
    if (!path.empty() && ::open(path.c_str(), O_RDONLY) < 0) return 3;
    if (::write(ready, "r", 1) != 1) return 5;
    // pause returns after a handled signal, hence the loop. The opened descriptor is never closed,
    // so the file stays held for as long as the process lives.
    for (;;) ::pause();
}

void KillChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

Child& Child::operator=(Child&& other) noexcept {
    // Without this check, assigning a Child to itself would kill the process it holds.
    if (this != &other) {
        Kill();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

void Child::Kill() {
    // The guard matters beyond tidiness: kill with pid -1 signals every process the caller may
    // signal, and with 0 its whole process group.
    if (pid_ <= 0) return;
    KillChild(pid_);
    pid_ = -1;
}

std::string ReadToEnd(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, and the text gathered so far is
        // returned.
        if (n <= 0) return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

ChildRun RunInChild(const std::function<int(int out)>& work) {
    ChildRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: errno " << errno;
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::_exit(work(out[1]));
    }
    ::close(out[1]);
    if (child < 0) {
        ADD_FAILURE() << "no child: errno " << errno;
        ::close(out[0]);
        return run;
    }
    // Read before waiting: a child that writes more than the pipe holds would block, and waitpid
    // would then never return.
    run.said = ReadToEnd(out[0]);
    ::close(out[0]);
    if (::waitpid(child, &run.status, 0) != child) ADD_FAILURE() << "child " << child << " not reaped";
    return run;
}

TerminalChild::TerminalChild(Options options, const std::function<int(int report)>& body) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: errno " << errno;
        return;
    }
    // Copied before the fork, because ptsname returns a static buffer that a later call may
    // overwrite.
    const std::string terminal = ::ptsname(master_);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: errno " << errno;
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(master_);
        ::close(report[0]);
        ::setsid();
        // Opened by the leader of a session without a terminal, it becomes the session's.
        const int fd = ::open(terminal.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(120);
        if (!options.echo) {
            termios mode{};
            ::tcgetattr(fd, &mode);
            mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(fd, TCSANOW, &mode);
        }
        // With inputOnly the loop runs once, for descriptor 0, and output and error stay those
        // inherited from the test.
        for (int standard = 0; standard <= (options.inputOnly ? 0 : 2); ++standard) ::dup2(fd, standard);
        // If the test ran with a standard descriptor closed, open may have returned 0, 1 or 2,
        // which must stay open.
        if (fd > 2) ::close(fd);
        ::_exit(body(report[1]));
    }
    ::close(report[1]);
    report_ = report[0];
    if (pid_ < 0) ADD_FAILURE() << "no child: errno " << errno;
}

TerminalChild::~TerminalChild() {
    if (master_ >= 0) ::close(master_);
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) KillChild(pid_);
}

bool TerminalChild::Type(const std::string& keys) const {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

TerminalChild::Shown TerminalChild::Show(int silenceMs,
                                         const std::function<bool(const std::string& screen)>& seen) {
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, silenceMs);
        if (ready < 0 && errno == EINTR) continue;
        // The wait starts afresh with each piece: at 500 ms, a child that writes every 400 ms
        // never counts as silent.
        if (ready != 1) return Shown::Silent;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return Shown::HungUp;  // EIO once the child and all it started have let go
        screen_.append(buffer, static_cast<size_t>(n));
        if (!seen(screen_)) return Shown::Stopped;
    }
}

int TerminalChild::Finish(std::string& report) {
    // Closed before the report is read: the hangup ends a child still waiting for keys, which
    // otherwise might never close its end of the report pipe.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    report.clear();
    if (report_ >= 0) report = ReadToEnd(report_);
    if (report_ >= 0) ::close(report_);
    report_ = -1;
    int status = -1;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) != pid_) status = -1;
    // With all three members back at -1 the destructor does nothing more, and cannot signal a
    // process that has since been given the same pid.
    pid_ = -1;
    return status;
}

}  // namespace platform::linux_layer
