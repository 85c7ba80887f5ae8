// Linux: the window process's side of the conversation, with GTK loaded here only.
#include "platform/linux/ui/window_main.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/ui/gtk_loader.h"
#include "platform/linux/ui/gtk_windows.h"
#include "platform/linux/ui/window_channel.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {
namespace {

bool TakeId(std::string_view& text, uint32_t& id) {
    uint64_t value = 0;
    if (!TakeNumber(text, 10, value, std::numeric_limits<uint32_t>::max() - 1)) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// Becomes `ids` for good: groups first, then the group, then the user, each step giving up the
// right to the earlier ones (only root may set the supplementary groups); then checks that no
// way back to root is left. The change of user takes the parent-death signal away, so it is set
// again, and the process ends if the control is already gone.
bool BecomeUser(const UserIds& ids, pid_t control) {
    if (::geteuid() == 0 && ::setgroups(ids.groups.size(), ids.groups.data()) != 0) return false;
    if (::setresgid(ids.gid, ids.gid, ids.gid) != 0 || ::setresuid(ids.uid, ids.uid, ids.uid) != 0) return false;
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (::getresuid(&r, &e, &s) != 0 || r != ids.uid || e != ids.uid || s != ids.uid || ::getresgid(&gr, &ge, &gs) != 0 ||
        gr != ids.gid || ge != ids.gid || gs != ids.gid || ::setuid(0) == 0)
        return false;
    // A change of user makes the process dumpable again where the system allows that.
    ::prctl(PR_SET_DUMPABLE, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return ::getppid() == control;
}

}  // namespace

std::string UserSpec(const UserIds& ids) {
    std::string spec = std::to_string(ids.uid) + ":" + std::to_string(ids.gid) + ":";
    for (size_t i = 0; i < ids.groups.size(); ++i) spec += (i == 0 ? "" : ",") + std::to_string(ids.groups[i]);
    return spec;
}

std::optional<UserIds> ParseUserSpec(std::string_view spec) {
    UserIds ids;
    if (!TakeId(spec, ids.uid) || spec.empty() || spec[0] != ':') return std::nullopt;
    spec.remove_prefix(1);
    if (!TakeId(spec, ids.gid) || spec.empty() || spec[0] != ':') return std::nullopt;
    spec.remove_prefix(1);
    while (!spec.empty()) {
        gid_t group = 0;
        if (!TakeId(spec, group)) return std::nullopt;
        ids.groups.push_back(group);
        if (spec.empty()) break;
        if (spec[0] != ',' || spec.size() == 1) return std::nullopt;
        spec.remove_prefix(1);
    }
    return ids;
}

bool IsWindowProcess() {
    const char* marker = std::getenv(MarkerName);
    if (marker == nullptr || std::strcmp(marker, "1") != 0) return false;
    struct stat st{};
    return ::fstat(ChannelFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int RunWindowProcess() {
    const int channel = ChannelFd;
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);  // nothing the toolkit starts may hold it
    ::fcntl(AuthorityFd, F_SETFD, FD_CLOEXEC);
    ::unsetenv(MarkerName);
    // Until now the control's own user's, whom only what may trace the control could trace; from
    // here on no process of the user it becomes can either: an answer that reaches the control
    // must be a press of the user's, not one that a debugger made (or read from its memory).
    ::prctl(PR_SET_DUMPABLE, 0);
    const pid_t control = ::getppid();
    if (const char* spec = std::getenv(UserName)) {
        const std::optional<UserIds> ids = ParseUserSpec(spec);
        ::unsetenv(UserName);
        if (!ids || !BecomeUser(*ids, control)) return 1;
    }
    // Whatever the control asked, no toolkit code is ever loaded as root.
    if (::getuid() == 0 || ::geteuid() == 0) return 1;

    const Api* gtk = Gtk();
    if (gtk == nullptr) {
        SendEvent(channel, {Message::Unavailable, 0, false});
        ::_exit(0);  // as below: what a toolkit that failed to start keeps is not ours to check
    }
    if (!SendEvent(channel, {Message::Ready, 0, false})) return 1;
    const std::optional<WindowRequest> request = ReceiveRequest(channel);
    if (!request) return 1;

    if (request->kind == WindowRequest::Kind::Progress) {
        RunProgress(*gtk, *request, channel);
        ::_exit(0);
    }
    bool controlGone = false;
    const auto pressed = [&](int32_t id, const std::function<void(int32_t, bool)>& enable) {
        if (!SendEvent(channel, {Message::Pressed, id, false})) {
            controlGone = true;
            return true;
        }
        for (;;) {
            const std::optional<Event> verdict = ReceiveEvent(channel);
            if (!verdict) {
                controlGone = true;
                return true;
            }
            if (verdict->message == Message::EnableButton) {
                enable(verdict->value, verdict->enabled);
                continue;
            }
            return verdict->message != Message::KeepOpen;
        }
    };
    const int32_t answer = RunWindow(*gtk, *request, pressed);
    if (controlGone) return 1;
    // A button was answered through Pressed; closing without one is told here.
    if (request->kind == WindowRequest::Kind::MessageBox || answer == IdCancel)
        SendEvent(channel, {Message::Closed, answer, false});
    // GTK's caches and threads are left to the end of the process, without its exit handlers.
    ::_exit(0);
}

}  // namespace platform::linux_layer
