// The in-memory system the unit tests run against: each test sets it up with Reset() and reads
// what the control did from `events` afterwards.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/fake/fake_restart_manager.h"
#include "platform/handles.h"

namespace platform::fake {

struct Event {
    enum class Kind { MessageBox, StandardError, DpiAwareness, CoInitialize, CoUninitialize };
    Kind kind;
    std::u16string text;   // message box text
    std::u16string title;  // message box title
    uint32_t style = 0;    // message box style
    std::string bytes;     // what was written to standard error
};

struct ShellRequest {
    uint32_t mask;
    std::u16string verb, file, parameters;
    bool hasParameters;
    std::u16string directory;
    int show;
    bool hasDirectory;   // false: the directory was null
    Handle window;
    uint32_t apartment;  // the COM flags of the calling thread's apartment; 0: it entered none
    bool onTestThread;   // false: made on another thread than the test's (a launch thread)
    std::map<std::u16string, std::u16string> environment;  // what the started copy inherits
};

// The shell's answer to "runas": 0 starts the copy (and hands out a process handle when one is
// asked for), another value fails with that last error. With `blocks` the call waits (as while
// the elevation prompt is open) until Release(). The script lives in a shared block that each
// call holds, so a launch thread that its caller stopped waiting for may finish at any time after
// its request was recorded, even after Reset(): from then on it touches nothing else of the System.
struct ShellScript {
    uint32_t error = 0;
    bool blocks = false;
    std::vector<ShellRequest> requests;
    int apartmentsLeft = 0;  // CoUninitialize calls on launch threads after their request
    std::mutex mutex;
    std::condition_variable called, released;

    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        blocks = false;
        released.notify_all();
    }
    void WaitForRequests(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        called.wait(lock, [&] { return requests.size() >= count; });
    }
};

struct System {
    // What the system answers.
    std::u16string commandLine;
    bool commandLineSplitFails = false;
    std::map<std::u16string, std::u16string> environment;
    bool hasStandardError = true;
    bool conversionFails = false;  // the ANSI conversion answers 0
    bool conversionRejectsFlags = false;  // it answers 0 when given flags, as UTF-8 does
    int messageBoxResult = 1;
    std::u16string currentDirectory;              // set by Reset() to a native root
    std::map<std::u16string, uint32_t> files;     // full native path -> attributes
    std::map<std::u16string, uint32_t> fileErrors;  // last error of a path not in files (else 2)
    bool fullPathFails = false;
    bool elevated = false;
    bool tokenOpenFails = false;
    bool tokenQueryFails = false;
    std::u16string moduleFileName;
    uint32_t processId = 3100, parentProcessId = 2700;  // this process and the one that started it
    HResult coInitializeResult = SOk;
    int64_t localOffsetMinutes = 0;  // local time minus UTC
    bool localTimeFails = false;
    bool systemTimeFails = false;
    bool eventCreateFails = false;
    std::shared_ptr<ShellScript> shellState = std::make_shared<ShellScript>();
    ShellScript& shell = *shellState;
    std::optional<uint32_t> waitAnswer;  // WaitForSingleObject answers this at once when set
    RestartManagerScript restartManager;
    std::map<uint32_t, FakeProcess> processes;  // by identifier
    TaskDialogScript taskDialog;

    // What the control did.
    std::vector<Event> events;
    int tokensOpen = 0;
    std::vector<uint32_t> conversionFlags;  // the flags of every ANSI conversion, in order
    std::vector<uint32_t> waitLimits;  // the limit of every WaitForSingleObject, in order
    std::map<Handle, uint32_t> processHandles;  // open process handles and their identifiers
    std::vector<ProcessCall> processCalls;

    std::vector<Event> Boxes() const;
    std::string StandardError() const;
    size_t Count(Event::Kind kind) const;
};

// A fresh system with nothing in it; the returned object stays valid until the next Reset().
System& Reset();
System& Current();

size_t OpenEventCount();
bool CloseEvent(Handle event);
// Blocks until every event and every process handle that the shell handed out is closed.
void WaitUntilNoOpenEvents();
// After LaunchElevated stopped waiting (a time-out): waits until the abandoned launch thread has
// made its shell request, lets that call return and waits until the thread has closed its
// handles, so that nothing of it runs on into the next test.
void FinishAbandonedLaunch();

// The COM calls of threads other than the test's (launch threads) keep out of `events`, which
// the test's thread writes unlocked; they are seen in the requests and in `apartmentsLeft`.
bool OnTestThread();
HResult EnterLaunchApartment(uint32_t coInit);
void LeaveLaunchApartment();

}  // namespace platform::fake
