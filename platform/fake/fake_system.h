// The in-memory system the unit tests run against: each test sets it up with Reset() and reads
// what the control did from `events` afterwards.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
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
};

// The shell's answer to "runas": 0 starts the copy, another value fails with that last error.
// With `blocks` the call waits (as while the elevation prompt is open) until Release().
struct ShellScript {
    uint32_t error = 0;
    bool blocks = false;
    std::vector<ShellRequest> requests;
    std::mutex mutex;
    std::condition_variable called, released;

    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        blocks = false;
        released.notify_all();
    }
};

struct System {
    // What the system answers.
    std::u16string commandLine;
    bool commandLineSplitFails = false;
    std::map<std::u16string, std::u16string> environment;
    bool hasStandardError = true;
    bool conversionFails = false;  // the ANSI conversion answers 0
    int messageBoxResult = 1;
    std::u16string currentDirectory;              // set by Reset() to a native root
    std::map<std::u16string, uint32_t> files;     // full native path -> attributes
    bool fullPathFails = false;
    bool elevated = false;
    bool tokenOpenFails = false;
    bool tokenQueryFails = false;
    std::u16string moduleFileName;
    HResult coInitializeResult = SOk;
    int64_t localOffsetMinutes = 0;  // local time minus UTC
    bool localTimeFails = false;
    bool systemTimeFails = false;
    bool eventCreateFails = false;
    ShellScript shell;
    RestartManagerScript restartManager;
    std::map<uint32_t, FakeProcess> processes;  // by identifier
    TaskDialogScript taskDialog;

    // What the control did.
    std::vector<Event> events;
    int tokensOpen = 0;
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

}  // namespace platform::fake
