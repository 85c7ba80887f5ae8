// Linux: the progress of a look for holders or of their shutdown, on a thread of its own.
#include "platform/linux/ui/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/linux/ui/gtk_dialogs.h"
#include "platform/linux/ui/terminal.h"

namespace platform::linux_layer {
namespace {

// How long a progress window that was shown may take to go once the work is done; it only
// destroys its window.
constexpr int CloseLimitMs = 1000;

bool Suppressed() {
    const char* value = std::getenv("TARVIK_TEST_NO_UI");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

std::string ActivityText(Activity activity, Charset charset) {
    const char* const ellipsis = charset == Charset::Utf8 ? "\xE2\x80\xA6" : "...";
    return std::string(activity == Activity::Looking ? "Looking for the applications" : "Closing the applications") +
           ellipsis;
}

std::string ClosedText(size_t closed, size_t of) {
    return std::to_string(closed) + " of " + std::to_string(of) + " closed";
}

Progress::Progress(Activity activity, std::u16string path, Options options)
    : activity_(activity), path_(std::move(path)), options_(options) {
    if (Suppressed()) return;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    endRead_.reset(pipeFds[0]);
    endWrite_.reset(pipeFds[1]);
    // Without it the window shows no count; the work goes on as ever.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        countRead_.reset(pipeFds[0]);
        countWrite_.reset(pipeFds[1]);
    }
    // Every signal stays with the control's own thread: its hold of interrupting signals during
    // a shutdown, and the terminal's handlers, see them there.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread: nothing is shown, the work goes on.
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Progress::~Progress() {
    if (!thread_.joinable()) return;
    const char end = 'E';
    WriteAll(endWrite_.get(), std::string(1, end));
    thread_.join();
}

pid_t Progress::WindowProcess() const {
    std::lock_guard<std::mutex> lock(windowMutex_);
    return window_.pid;
}

void Progress::Count(size_t closed, size_t of) {
    {
        std::lock_guard<std::mutex> lock(countMutex_);
        count_.emplace(closed, of);
    }
    // A pipe that is full has the news already.
    const char changed = 'C';
    if (countWrite_.valid() && ::write(countWrite_.get(), &changed, 1) < 0) {
    }
}

std::optional<std::string> Progress::CountShown() {
    std::lock_guard<std::mutex> lock(countMutex_);
    if (!count_) return std::nullopt;
    return ClosedText(count_->first, count_->second);
}

bool Progress::WaitForEnd(int timeoutMs) {
    pollfd end{endRead_.get(), POLLIN, 0};
    return RetryAfterSignal([&] { return ::poll(&end, 1, timeoutMs); }) != 0;
}

void Progress::Run() {
    if (WaitForEnd(options_.delayMs)) return;
    if (options_.windows && WindowsPossible() && ShowWindow()) return;
    ShowLine();
}

bool Progress::ShowWindow() {
    bool started = false;
    {
        // Its pid is known before a scan could look for it.
        std::lock_guard<std::mutex> lock(windowMutex_);
        // Standard error never carries the progress: the toolkit's own complaints (a display that
        // goes away) are dropped.
        started = StartWindowProcess(window_);
    }
    if (!started) {
        MarkUnavailable();
        return false;
    }
    // The window process is reaped only at the end, so that its pid names it till then.
    struct Reap {
        Progress& progress;
        int limitMs = 0;
        ~Reap() {
            std::lock_guard<std::mutex> lock(progress.windowMutex_);
            FinishWindowProcess(progress.window_, limitMs);
        }
    } reap{*this};
    const int channel = window_.channel.get();
    pollfd fds[2] = {{endRead_.get(), POLLIN, 0}, {channel, POLLIN, 0}};
    if (RetryAfterSignal([&] { return ::poll(fds, 2, -1); }) < 0 || fds[0].revents != 0) return true;
    // Nothing that the window process does or leaves undone holds the end of the work: every
    // wait on it gives up once the end is told.
    const std::optional<Event> first = ReceiveEvent(channel, endRead_.get());
    if (first && first->message == Message::Unavailable) {
        MarkUnavailable();
        // This one ends by itself; the terminal shows the progress meanwhile.
        ShowLine();
        return true;
    }
    WindowRequest request;
    bool shown = false;
    if (first && first->message == Message::Ready) {
        request.kind = WindowRequest::Kind::Progress;
        request.title = request.instruction.emplace(ActivityText(activity_, Charset::Utf8));
        // The path escaped as the report's names are, so that it cannot forge or hide what the
        // window says.
        request.content = ShowableInWindow(path_);
        request.footer = CountShown();
        shown = SendRequest(channel, request, endRead_.get());
        if (shown) reap.limitMs = CloseLimitMs;
    }
    // Until the end, the window is sent the request again with each new count; one that is gone
    // is sent nothing more.
    for (;;) {
        pollfd wake[2] = {{endRead_.get(), POLLIN, 0}, {countRead_.get(), POLLIN, 0}};
        if (RetryAfterSignal([&] { return ::poll(wake, 2, -1); }) < 0 || wake[0].revents != 0) return true;
        char changes[64];
        while (::read(countRead_.get(), changes, sizeof changes) > 0) {
        }
        if (!shown) continue;
        request.footer = CountShown();
        shown = SendRequest(channel, request, endRead_.get());
    }
}

void Progress::ShowLine() {
    // Never blocking: a terminal whose output is held (Ctrl-S) must not hold the work's end.
    const UniqueFd terminal(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // Only the terminal's foreground job writes there: a job in the background would be stopped
    // for it, or mix the line into another program's screen.
    const std::string line = ActivityText(activity_, LocaleCharset());
    ssize_t written = 0;
    if (terminal.valid() && ::tcgetpgrp(terminal.get()) == ::getpgrp())
        written = RetryAfterSignal([&] { return ::write(terminal.get(), line.data(), line.size()); });
    WaitForEnd(-1);
    if (written <= 0) return;
    // Erased with spaces, which every terminal takes, as far as it was written; what follows
    // starts where the line did.
    const std::string erase = "\r" + std::string(ColumnsOf(line.substr(0, static_cast<size_t>(written))), ' ') + "\r";
    RetryAfterSignal([&] { return ::write(terminal.get(), erase.data(), erase.size()); });
}

}  // namespace platform::linux_layer
