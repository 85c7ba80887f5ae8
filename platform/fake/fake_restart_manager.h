// The fake's Restart Manager, processes and task dialog: scripted answers and a record of calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/handles.h"
#include "platform/restart_manager.h"
#include "platform/task_dialog.h"

namespace platform::fake {

// One answer of RmGetList. Up to the caller's capacity of `entries` is copied into its buffer,
// also with ErrorMoreData (as the last call left the buffer).
struct RmListAnswer {
    uint32_t result = ErrorSuccess;
    int64_t needed = -1;  // -1: the number of entries
    int64_t filled = -1;  // -1: the number copied (0 with a failure)
    std::vector<RmProcessInfo> entries;
    uint32_t rebootReasons = RmRebootReasonNone;
};

struct RmCall {
    enum class Kind { StartSession, RegisterResources, GetList, EndSession, Shutdown };
    Kind kind = Kind::StartSession;
    uint32_t session = 0;
    uint32_t flags = 0;                          // StartSession, Shutdown
    bool callbackGiven = false;                  // Shutdown
    std::vector<std::u16string> files;           // RegisterResources
    uint32_t applicationCount = 0, serviceCount = 0;
    uint32_t neededIn = 0, filledIn = 0;         // GetList: the counts passed in
    bool bufferGiven = false;
    uint32_t result = 0;
};

struct RestartManagerScript {
    uint32_t startResult = ErrorSuccess;
    uint32_t sessionHandle = 41;  // the handle the next successful start gives
    uint32_t registerResult = ErrorSuccess;
    std::deque<RmListAnswer> listAnswers;  // once used up: success with no entries
    std::deque<uint32_t> shutdownResults;  // one per RmShutdown; once used up: success
    // Run after RmShutdown, and after RmEndSession of an active session: how the system changes then.
    std::function<void()> onShutdown;
    std::function<void(uint32_t session)> onEndSession;

    int sessionsStarted = 0;
    int sessionsEnded = 0;
    std::vector<uint32_t> activeSessions;
    std::vector<RmCall> calls;

    size_t Count(RmCall::Kind kind) const {
        size_t n = 0;
        for (const auto& c : calls) n += c.kind == kind;
        return n;
    }
};

// A process the fake knows by its identifier.
struct FakeProcess {
    uint64_t startTime = 0;    // creation time as a FILETIME value
    std::u16string image;      // empty: the image query answers size 0
    bool openFails = false;
    int opensBeforeFailure = -1;  // >= 0: that many opens succeed, the later ones fail
    bool timesFail = false;
    bool imageFails = false;
    int opened = 0;  // record: the opens that succeeded
};

struct ProcessCall {
    enum class Kind { Open, Times, Image };
    Kind kind = Kind::Open;
    uint32_t pid = 0;
    uint32_t access = 0;        // Open
    bool inherit = false;       // Open
    uint32_t flags = 0;         // Image
    uint32_t sizeIn = 0;        // Image
};

// What TaskDialogIndirect was given, copied out of the caller's configuration.
struct TaskDialogRecord {
    uint32_t flags = 0;
    uint32_t commonButtons = 0;
    std::u16string windowTitle;
    bool hasWindowTitle = false;
    uint16_t mainIcon = 0;
    std::u16string mainInstruction, content, footer;
    std::vector<std::pair<int, std::u16string>> buttons;
    int defaultButton = 0;
    TaskDialogCallback callback = nullptr;
    intptr_t callbackData = 0;
    bool buttonRequested = false, radioRequested = false, verificationRequested = false;
    std::vector<HResult> callbackResults;  // one per notification sent
};

struct SentMessage {
    Handle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct TaskDialogScript {
    HResult result = SOk;
    int button = IdOk;  // written to the caller's variable, also with a failure result
    bool writesButton = true;
    std::vector<uint32_t> notifications = {TdnCreated};  // sent to the callback, in order
    Handle window = 0x5D0;

    std::vector<TaskDialogRecord> shown;
    std::vector<SentMessage> messages;
};

// Closes a process handle that OpenProcess gave; false for any other handle.
bool CloseProcessHandle(Handle handle);

}  // namespace platform::fake
