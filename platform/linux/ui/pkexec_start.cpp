// Linux: the "runas" verb served by pkexec.
#include "platform/linux/ui/pkexec_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/common/command_line_split.h"
#include "platform/common/unique_resource.h"
#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/linux/posix/descriptors.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/posix/windows_error.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/ui/pending_elevation.h"

namespace platform::linux_layer {
namespace {

// pkexec's documented exit codes when it did not run the program.
constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorized = 127;

// How often the watch looks whether pkexec has become the program while the prompt is open.
constexpr int WatchIntervalMs = 20;
// The kernel keeps 15 bytes of a program's name (TASK_COMM_LEN less its terminator).
constexpr size_t TaskNameLength = 15;

bool IsRunasVerb(const char16_t* verb) {
    static const char16_t runas[] = u"runas";
    if (verb == nullptr) return false;
    size_t i = 0;
    for (; runas[i] != u'\0'; ++i) {
        char16_t c = verb[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != runas[i]) return false;
    }
    return verb[i] == u'\0';
}

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in the directories of PATH (an empty entry is the current
// directory; without PATH, the system's default search path); empty when there is none.
std::string FindOnPath(const std::string& name) {
    const char* variable = std::getenv("PATH");
    const std::string path = variable ? variable : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// pkexec from the system's own directories only: a PATH entry (an empty one is the current
// directory) could name any program to be given the user's password.
constexpr const char* PkexecDirectories[] = {"/usr/bin", "/bin"};

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The /proc/PID directory of `pid` in the live /proc.
std::string LiveProcessPath(pid_t pid) { return ProcessPath(LiveRoot(), static_cast<uint32_t>(pid)); }

// Up to `limit` bytes of a small /proc file; empty when it cannot be read.
std::string ReadProcFile(const std::string& path, size_t limit) {
    std::string out;
    ReadWholeFile(AT_FDCWD, path.c_str(), out, limit);
    return out;
}

// The kernel's name of a task: its program's file name, cut to 15 bytes. Readable for every
// process, a setuid one and a zombie included.
std::string TaskName(const std::string& procPath) {
    std::string name = ReadProcFile(procPath + "/comm", 64);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string FirstArgument(pid_t pid, size_t limit) {
    const std::string line = ReadProcFile(LiveProcessPath(pid) + "/cmdline", limit + 1);
    return line.substr(0, line.find('\0'));
}

// The program to elevate, as an absolute path: a bare name is looked up on PATH, a relative path
// is taken from the current directory. 0, or the error that the shell answers for it.
uint32_t ResolveProgram(const std::string& file, std::string& resolved) {
    if (file.empty()) return ErrorFileNotFound;
    if (file.find('/') == std::string::npos) {
        resolved = FindOnPath(file);
        return resolved.empty() ? ErrorFileNotFound : 0;
    }
    resolved = file;
    if (file[0] != '/') {
        std::string cwd(PATH_MAX, '\0');
        if (::getcwd(&cwd[0], cwd.size()) == nullptr) return WindowsErrorOf(errno);
        cwd.resize(cwd.find('\0'));
        resolved = cwd + "/" + file;
    }
    struct stat st{};
    if (::stat(resolved.c_str(), &st) != 0) return WindowsErrorOf(errno);
    if (!S_ISREG(st.st_mode) || ::access(resolved.c_str(), X_OK) != 0) return ErrorAccessDenied;
    return 0;
}

uint32_t CheckDirectory(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? ErrorPathNotFound : WindowsErrorOf(errno);
    return S_ISDIR(st.st_mode) ? 0 : ErrorDirectory;
}

// Owners of the spawn descriptions, released on every path. A description may not be moved from
// where it was initialised, so it lives on the heap and the owner holds its address.
template <typename Description, auto Destroy>
struct SpawnTraits {
    using Value = Description*;
    static Description* Invalid() { return nullptr; }
    static void Free(Description* description) {
        Destroy(description);
        delete description;
    }
};
using SpawnActions = UniqueResource<SpawnTraits<posix_spawn_file_actions_t, &::posix_spawn_file_actions_destroy>>;
using SpawnAttributes = UniqueResource<SpawnTraits<posix_spawnattr_t, &::posix_spawnattr_destroy>>;

// A description that `init` prepared; none, with init's error in `error`, where it could not.
template <typename Owner, typename Description>
Owner NewDescription(int (*init)(Description*), int& error) {
    auto* description = new Description();
    error = init(description);
    if (error == 0) return Owner(description);
    delete description;
    return Owner();
}

// Starts pkexec on the argument vector, without a shell. The child keeps only standard input and
// output (as an elevated Windows process inherits no handles; its standard error is /dev/null,
// and so is that of the copy it becomes, which its host no longer reads), starts with no blocked
// signals and with the usual dispositions of those that a caller commonly ignores. glibc's
// posix_spawn returns once the child has executed pkexec, or with the reason it could not.
int SpawnPkexec(const std::string& pkexec, const std::vector<std::string>& argv,
                const std::string& directory, pid_t* pid) {
    int error = 0;
    const auto actions = NewDescription<SpawnActions>(&::posix_spawn_file_actions_init, error);
    if (!actions) return error;
    if (!directory.empty()) {
        if (const int e = ::posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str())) return e;
    }
    if (const int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return e;
    // What pkexec says (it writes its errors there, and its own line ends) would come before the
    // control's one line on its host's standard error; the refusal is told by its exit status.
    if (const int e = ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0)) return e;

    const auto attributes = NewDescription<SpawnAttributes>(&::posix_spawnattr_init, error);
    if (!attributes) return error;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> pointers;
    for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    // pkexec and the program it starts get the descriptor limit that the control was given.
    const OriginalDescriptorLimit originalLimit(Startup());
    return ::posix_spawn(pid, pkexec.c_str(), actions.get(), attributes.get(), pointers.data(), environ);
}

enum class Watched { ProgramRunning, ProgramEnded, PkexecEnded };

// Knowing that the start was accepted. pkexec asks for authentication and then executes the
// program in its own process, so the process that we started turns into the program: its
// command line then begins with the program's path (pkexec passes the path as we gave it), and
// its task name becomes the program's. The name alone does not tell the program apart from the
// moment just after our own spawn (the child bears the spawning thread's name until the kernel
// renames it to pkexec), so while it runs it counts only when it is neither pkexec's nor ours.
// Both are read from /proc, which shows them for every process, the setuid pkexec included (its
// /proc/PID/exe is not readable to us). Exits are seen through the pidfd at once; the change of
// program is looked for every WatchIntervalMs. Once the process has ended, not yet reaped, its
// name still says which program ended: a program that ran and ended at once counts as started.
Watched WatchUntilStarted(pid_t pid, int pidfd, const std::string& pkexecName,
                          const std::string& spawnerName, const std::string& program,
                          siginfo_t* ended) {
    const std::string procPath = LiveProcessPath(pid);
    for (;;) {
        siginfo_t info{};
        const int waited = RetryAfterSignal(
            [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
        if (waited != 0 || info.si_pid == pid) {
            const std::string name = waited == 0 ? TaskName(procPath) : std::string();
            RetryAfterSignal([&] { return ::waitid(P_PID, static_cast<id_t>(pid), ended, WEXITED); });
            if (waited != 0) ended->si_code = 0;  // reaped by someone else: how it ended is unknown
            return !name.empty() && name != pkexecName ? Watched::ProgramEnded : Watched::PkexecEnded;
        }
        if (FirstArgument(pid, program.size()) == program) return Watched::ProgramRunning;
        const std::string name = TaskName(procPath);
        if (!name.empty() && name != pkexecName && name != spawnerName) return Watched::ProgramRunning;

        // Without a pidfd (-1, which poll passes over) this only waits the interval out.
        short revents = 0;
        WaitUntil(pidfd, POLLIN, NowMs() + WatchIntervalMs, revents);
    }
}

// The copy that the control starts takes note of the process that started it first thing, and
// then ignores SIGPIPE (startup.h), which /proc shows of every process. The control ends as soon
// as this answers, and a copy that found its starter gone would take another process for its
// parent: so the answer waits for that sign, at most SettleLimitMs (another program, one that
// ended, or a /proc that does not show it is not waited for longer).
constexpr int SettleLimitMs = 1000;
constexpr int SettleIntervalMs = 5;

// Whether /proc's status of the process shows SIGPIPE ignored; true where it cannot be read.
bool IgnoresSigpipe(const std::string& procPath) {
    std::string status;
    if (!ReadWholeFile(AT_FDCWD, (procPath + "/status").c_str(), status)) return true;
    const size_t at = status.find("\nSigIgn:");
    if (at == std::string::npos) return true;
    const unsigned long long ignored = std::strtoull(status.c_str() + at + 9, nullptr, 16);
    return (ignored >> (SIGPIPE - 1) & 1) != 0;
}

void WaitUntilSettled(const std::string& procPath, int pidfd) {
    const int64_t deadline = NowMs() + SettleLimitMs;
    while (!IgnoresSigpipe(procPath)) {
        short revents = 0;
        const int64_t next = std::min(deadline, NowMs() + SettleIntervalMs);
        // It ended; without a pidfd (-1, which poll passes over) the interval is waited out.
        if (WaitUntil(pidfd, POLLIN, next, revents)) return;
        if (NowMs() >= deadline) return;
    }
}

// The elevated program is not waited for, but it is our child: a thread of its own reaps it when
// it ends, so that no zombie is left behind in a process that lives on. Without that thread (none
// could be made) it is reaped by the system when this process ends.
void ReapWhenEnded(pid_t pid) {
    try {
        std::thread([pid] {
            siginfo_t info{};
            RetryAfterSignal([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED); });
        }).detach();
    } catch (const std::system_error&) {
    }
}

uint32_t PkexecFailure(const siginfo_t& ended) {
    if (ended.si_code == CLD_EXITED && ended.si_status == PkexecDismissed) return ErrorCancelled;
    if (ended.si_code == CLD_EXITED && ended.si_status == PkexecNotAuthorized) return ErrorAccessDenied;
    return ErrorProcessAborted;  // another status, or a signal, before the program ran
}

// 0 when the elevated program runs (or ran); else the Windows error of the failure.
//
// Errors: 1155 for a verb other than "runas"; 2 when the program or pkexec is not found; 5 when
// the program is not an executable file, or pkexec exits with 127 (not authorised, or it could
// not run the program); 3 or 267 for a working directory that is missing or not a directory;
// 1223 when pkexec exits with 126 (the authentication dialog was dismissed); 1067 when pkexec
// ends in any other way before the program ran; and for a failed start of pkexec itself, its
// reason (errno) as the nearest Windows code (see WindowsError).
uint32_t StartElevated(ShellExecuteInfo& info, const std::string& pkexec) {
    if (!IsRunasVerb(info.verb)) return ErrorNoAssociation;
    std::string program;
    if (const uint32_t e = ResolveProgram(info.file ? Utf16ToBytes(info.file) : std::string(), program))
        return e;
    const std::string directory = info.directory ? Utf16ToBytes(info.directory) : std::string();
    if (!directory.empty()) {
        if (const uint32_t e = CheckDirectory(directory)) return e;
    }
    if (pkexec.empty()) return ErrorFileNotFound;

    std::vector<std::string> argv{pkexec, program};
    if (info.parameters != nullptr) {
        for (const auto& argument : SplitCommandLine(info.parameters, false))
            argv.push_back(Utf16ToBytes(argument));
    }

    // The child bears the name of the thread that spawns it until it has executed pkexec.
    const std::string spawnerName = TaskName("/proc/thread-self");
    pid_t pid = 0;
    if (const int e = SpawnPkexec(pkexec, argv, directory, &pid)) return WindowsErrorOf(e);
    UniqueFd pidfd(
        AboveStandardStreams(OpenPidfd(static_cast<uint32_t>(pid)).release()));

    KeepPending(pidfd.get());
    siginfo_t ended{};
    const Watched watched = WatchUntilStarted(pid, pidfd.get(), BaseName(pkexec).substr(0, TaskNameLength),
                                              spawnerName, program, &ended);
    Settle();
    if (watched == Watched::PkexecEnded) return PkexecFailure(ended);
    if (watched == Watched::ProgramRunning) {
        WaitUntilSettled(LiveProcessPath(pid), pidfd.get());
        ReapWhenEnded(pid);
    }
    if ((info.mask & SeeMaskNoCloseProcess) != 0 && pidfd.valid()) info.process = pidfd.release();
    return 0;
}

}  // namespace

std::string FindPkexec() {
    for (const char* directory : PkexecDirectories) {
        const std::string candidate = std::string(directory) + "/pkexec";
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

bool ShellExecuteThrough(ShellExecuteInfo* info, const std::string& pkexec) {
    info->process = NullHandle;
    const uint32_t error = StartElevated(*info, pkexec);
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace platform::linux_layer
