// What the Linux platform's tests share: temporary directories, children that are ready before
// the test goes on (and hold a file until they are ended), work done in a child process, and a
// child whose controlling terminal is a pseudo-terminal of the test's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// A new directory /tmp/control-NAME-XXXXXX, removed with everything in it when it goes out of
// scope; a removal that fails fails the test.
class TempDir {
public:
    explicit TempDir(const std::string& name);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The holders that a scan of `root` finds of `files`, for a test that expects the scan to answer:
// one that fails fails the test (and finds none).
std::vector<Holder> HoldersFound(const ProcRoot& root, const std::vector<FileId>& files, unsigned threads = 0);

// Forks a child that runs `body(ready)` and exits with what it returns; the child writes one
// byte to `ready` once it is set up. Returns its pid once it is, or -1 (the child reaped) when
// it ended before or could not be started.
pid_t StartReadyChild(const std::function<int(int ready)>& body);

// In a child of StartReadyChild: opens `path` for reading (nothing when it is empty), says it is
// ready and waits until a signal ends it; returns only on failure.
int HoldOpen(const std::string& path, int ready);

// Ends a child of this process with SIGKILL and reaps it.
void KillChild(pid_t pid);

// A child of StartReadyChild, killed and reaped when it goes out of scope.
class Child {
public:
    explicit Child(const std::function<int(int ready)>& body) : pid_(StartReadyChild(body)) {}
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Ends it now; its pid may be another process's afterwards.
    void Kill();

private:
    pid_t pid_ = -1;
};

// Reads `fd` to its end.
std::string ReadToEnd(int fd);

// What `work(out)` wrote to `out` in a child process (it and the processes it forks), and how
// the child ended, as waitpid tells it (-1: it never ran).
struct ChildRun {
    std::string said;
    int status = -1;
};
ChildRun RunInChild(const std::function<int(int out)>& work);

// A child in a session of its own whose controlling terminal is a new pseudo-terminal: its
// standard input, output and error (as forkpty makes them), or with `inputOnly` its standard
// input alone; with `echo` off the terminal echoes nothing typed. It runs `body(report)`.
class TerminalChild {
public:
    struct Options {
        bool inputOnly = false;
        bool echo = true;
    };
    TerminalChild(Options options, const std::function<int(int report)>& body);
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;
    ~TerminalChild();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Types `keys` at the terminal; true when they all went in.
    bool Type(const std::string& keys) const;

    enum class Shown { HungUp, Stopped, Silent };
    // Adds what the child shows to screen(), calling `seen(screen())` after each piece, until
    // the terminal hangs up (nobody holds it any more), `seen` answers false, or nothing more
    // comes for `silenceMs` (a safety net, never a measure).
    Shown Show(int silenceMs, const std::function<bool(const std::string& screen)>& seen);
    const std::string& screen() const { return screen_; }

    // Hangs the terminal up, reads what the child reported to the end and reaps it: its status
    // as waitpid tells it (-1: it never ran).
    int Finish(std::string& report);

private:
    int master_ = -1;
    int report_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

}  // namespace platform::linux_layer
