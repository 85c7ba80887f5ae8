// Linux: what the control shows while it looks for a file's holders or closes them, so that a
// slow scan or a holder that takes its grace period never leaves the screen empty.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/escape.h"
#include "platform/linux/ui/window_process.h"

namespace platform::linux_layer {

enum class Activity { Looking, Closing };

// What the activity is shown as; a terminal of 8-bit characters gets "..." for the ellipsis.
std::string ActivityText(Activity activity, Charset charset);

// How far a shutdown has come: "2 of 3 closed".
std::string ClosedText(size_t closed, size_t of);

// A look for holders that ends sooner is never shown.
inline constexpr int LookingDelayMs = 500;

struct Options {
    int delayMs = 0;      // nothing is shown before this
    bool windows = true;  // a progress window where the dialogs would show GTK ones
};

// From `delayMs` after it starts to its end, shows that the control is at work on the file
// `path`: in a progress window (a window process, as the dialogs' are) where the dialogs use
// GTK, else as one line on the controlling terminal (while the control is its foreground job),
// erased when it ends. Nothing at all with TARVIK_TEST_NO_UI=1. The work never waits for it: it
// runs on a thread of its own with every signal blocked, and a window that dies or cannot be
// shown only ends what is shown. Standard error never carries it.
class Progress {
public:
    Progress(Activity activity, std::u16string path, Options options);
    ~Progress();  // ends what is shown: the line erased, the window closed
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The window process it started, while it lives (a scan may have seen it), else -1.
    pid_t WindowProcess() const;

    // How many of the holders are closed so far, of how many, for the window to show (ClosedText)
    // from now on. Never waits for the window.
    void Count(size_t closed, size_t of);

private:
    void Run();
    bool WaitForEnd(int timeoutMs);  // true once the end is asked for
    bool ShowWindow();               // false when GTK cannot be had: the terminal is used
    void ShowLine();
    std::optional<std::string> CountShown();  // the count's text once it has been told

    Activity activity_;
    std::u16string path_;
    Options options_;
    UniqueFd endRead_, endWrite_;
    UniqueFd countRead_, countWrite_;  // a byte each time the count changes
    mutable std::mutex windowMutex_;
    Started window_;
    std::mutex countMutex_;
    std::optional<std::pair<size_t, size_t>> count_;
    std::thread thread_;
};

}  // namespace platform::linux_layer
