// Linux: starting a window process (fork, exec of /proc/self/exe with the environment and the
// user it is to have) and the control's side of the conversation with it.
#include "platform/linux/ui/window_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/posix/startup.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/caller_identity.h"
#include "platform/linux/ui/display_authority.h"
#include "platform/linux/ui/window_environment.h"
#include "platform/linux/ui/window_main.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {
namespace {

// How long a window process may take to go once it has answered (its window is destroyed first).
constexpr int EndLimitMs = 3000;
// Descriptors handed to the child stay above the numbers it sets up (0 to ChannelFd).
constexpr int FirstSpareFd = 10;
constexpr int ExecFailed = 127;

UniqueFd Spare(int fd) {
    if (fd < 0) return UniqueFd();
    UniqueFd owner(fd);
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, FirstSpareFd));
}

// The user's runtime directory, where it is theirs.
std::string RuntimeDirectory(uid_t uid) {
    const std::string path = "/run/user/" + std::to_string(uid);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
    return path;
}

// The user's session bus in their runtime directory (where systemd and dbus-user-session put
// it), where it is a socket of theirs; empty where there is none.
std::string SessionBus(const std::string& runtimeDirectory, uid_t uid) {
    if (runtimeDirectory.empty()) return {};
    const std::string path = runtimeDirectory + "/bus";
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) return {};
    return "unix:path=" + path;
}

// The display's authorization for the windows' own identity, in a file of no name that only the
// window process holds; none where it cannot be made.
UniqueFd AuthorityFile(const std::string& entries) {
    UniqueFd fd(::memfd_create("display-authority", MFD_CLOEXEC));
    if (fd.valid() && WriteAll(fd.get(), entries) != entries.size()) fd.reset();
    return fd;
}

// Everything the child needs, made before the fork: after it, only async-signal-safe calls.
struct Launch {
    UniqueFd program, null, channel, authority;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

[[noreturn]] void Child(const Launch& launch, pid_t parent) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);

    // Ends with the control, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(ExecFailed);

    // Nothing the toolkit says reaches the control's standard error, which is its host's.
    if (::dup2(launch.null.get(), 0) < 0 || ::dup2(launch.null.get(), 1) < 0 || ::dup2(launch.null.get(), 2) < 0 ||
        ::dup2(launch.channel.get(), ChannelFd) < 0 ||
        (launch.authority.valid() && ::dup2(launch.authority.get(), AuthorityFd) < 0))
        ::_exit(ExecFailed);
    // Nothing else of the control's goes along: every other descriptor is closed by the exec.
    const int kept = launch.authority.valid() ? AuthorityFd : ChannelFd;
    if (::syscall(SYS_close_range, kept + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
        for (int fd = kept + 1; static_cast<rlim_t>(fd) < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    RestoreDescriptorLimit(Startup());  // the limit the control was started with

    char name[] = "control";
    char* argv[] = {name, nullptr};
    ::syscall(SYS_execveat, launch.program.get(), "", argv, launch.envp.data(), AT_EMPTY_PATH);
    ::_exit(ExecFailed);
}

}  // namespace

bool StartWindowProcess(Started& started) {
    const WindowUser& user = CurrentWindowUser();

    Launch launch;
    // The window process is this program, started as the control's own user: it becomes its
    // user itself once it runs (window_main.h). An exec after the change of user would leave it
    // traceable by every process of that user until it could make itself undumpable.
    launch.program = Spare(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    launch.null = Spare(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd ours(pair[0]);
    launch.channel = Spare(pair[1]);
    if (!launch.program.valid() || !launch.null.valid() || !launch.channel.valid()) return false;

    WindowPlaces places;
    const uid_t uid = user.changes ? user.identity.uid : ::getuid();
    if (!user.unprivileged) {
        places.runtimeDirectory = RuntimeDirectory(uid);
        places.sessionBus = SessionBus(places.runtimeDirectory, uid);
    } else {
        places.unprivileged = true;
        launch.authority = Spare(AuthorityFile(CurrentDisplayAuthority()).release());
        if (!launch.authority.valid()) return false;
        places.authority = "/proc/self/fd/" + std::to_string(AuthorityFd);
    }
    std::vector<std::string> inherited;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
    launch.environment = WindowEnvironment(inherited, user.changes ? &user.identity : nullptr, places,
                                           std::string(MarkerName) + "=1");
    if (user.changes)
        launch.environment.push_back(std::string(UserName) + "=" +
                                     UserSpec({user.identity.uid, user.identity.gid, user.identity.groups}));
    for (std::string& entry : launch.environment) launch.envp.push_back(&entry[0]);
    launch.envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) Child(launch, parent);
    started.pid = pid;
    started.pidfd = OpenPidfd(static_cast<uint32_t>(pid));
    started.channel = std::move(ours);
    return true;
}

void FinishWindowProcess(Started& started, int limitMs) {
    if (started.pid < 0) return;
    started.channel.reset();  // a window process still waiting for us sees the end
    if (started.pidfd.valid()) {
        short revents = 0;
        if (!WaitUntil(started.pidfd.get(), POLLIN, NowMs() + limitMs, revents))
            SendSignal(started.pidfd.get(), SIGKILL);
    } else {
        ::kill(started.pid, SIGKILL);
    }
    int status = 0;
    RetryAfterSignal([&] { return ::waitpid(started.pid, &status, 0); });
    started.pid = -1;
    started.pidfd.reset();
}

namespace {

const WindowButton* FindButton(const WindowRequest& request, int32_t id) {
    for (const WindowButton& button : request.buttons)
        if (button.id == id) return &button;
    return nullptr;
}

}  // namespace

WindowAnswer ShowInWindowProcess(WindowRequest request, const BeforeShow& beforeShow,
                                 const OnPressed& onPressed) {
    Started started;
    if (!StartWindowProcess(started)) return {WindowOutcome::Unavailable, 0};
    struct Reap {
        Started& started;
        ~Reap() { FinishWindowProcess(started, EndLimitMs); }
    } const reap{started};
    const int channel = started.channel.get();

    // A window process that ends before it is ready has shown nothing.
    const std::optional<Event> first = ReceiveEvent(channel);
    if (!first || first->message != Message::Ready) return {WindowOutcome::Unavailable, 0};
    beforeShow(request);
    if (!SendRequest(channel, request)) return {WindowOutcome::Lost, 0};

    for (;;) {
        const std::optional<Event> event = ReceiveEvent(channel);
        if (!event) return {WindowOutcome::Lost, 0};
        if (event->message == Message::Closed) {
            return {WindowOutcome::Answered, request.kind == WindowRequest::Kind::MessageBox ? IdOk : IdCancel};
        }
        if (event->message != Message::Pressed) return {WindowOutcome::Lost, 0};
        const WindowButton* button = FindButton(request, event->value);
        std::vector<std::pair<int32_t, bool>> enable;
        const bool accepted = button != nullptr && button->enabled && onPressed(event->value, enable);
        for (const auto& [id, on] : enable) {
            for (WindowButton& b : request.buttons)
                if (b.id == id) b.enabled = on;
            if (!SendEvent(channel, {Message::EnableButton, id, on})) return {WindowOutcome::Lost, 0};
        }
        if (!SendEvent(channel, {accepted ? Message::Close : Message::KeepOpen, 0, false}))
            return accepted ? WindowAnswer{WindowOutcome::Answered, event->value} : WindowAnswer{WindowOutcome::Lost, 0};
        if (accepted) return {WindowOutcome::Answered, event->value};
    }
}

}  // namespace platform::linux_layer
