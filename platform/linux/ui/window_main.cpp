// Linux: the window process's side of the conversation, with GTK loaded here only.
#include "platform/linux/ui/window_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/linux/ui/caller_identity.h"
#include "platform/linux/ui/gtk_loader.h"
#include "platform/linux/ui/gtk_windows.h"
#include "platform/linux/ui/window_channel.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {

bool IsWindowProcess() {
    const char* marker = std::getenv(MarkerName);
    if (marker == nullptr || std::strcmp(marker, "1") != 0) return false;
    struct stat st{};
    return ::fstat(ChannelFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int RunWindowProcess() {
    const int channel = ChannelFd;
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);  // nothing the toolkit starts may hold it
    ::unsetenv(MarkerName);
    // The control drops to its caller before it starts us; should we still be root for another
    // user, no toolkit code is loaded at all.
    if (::geteuid() == 0 && CurrentCaller().forAnotherUser) return 1;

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
