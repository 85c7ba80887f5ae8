// The fake: the Restart Manager, processes and the task dialog answer from the in-memory System.
#include "platform/fake/fake_restart_manager.h"

#include <algorithm>

#include "platform/common/calendar.h"
#include "platform/fake/fake_system.h"
#include "platform/process.h"
#include "platform/restart_manager.h"
#include "platform/task_dialog.h"

namespace platform::fake {
namespace {

// Counts up and is not set back in this file, so a handle that was closed is not given out again
// for another process.
Handle g_nextProcessHandle = 5000;

// Null and empty text look the same in a record; where the difference matters, as for the window
// title, a separate flag keeps it.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Goes from handle to pid to process. Null means either that the handle is not open or that its
// process is no longer in the system, so an open handle alone does not ensure a result.
FakeProcess* ProcessOf(Handle handle) {
    System& system = Current();
    const auto open = system.processHandles.find(handle);
    if (open == system.processHandles.end()) return nullptr;
    const auto it = system.processes.find(open->second);
    return it == system.processes.end() ? nullptr : &it->second;
}

// Records a call made on a process handle, with the pid it was opened for (0: not open), for the
// caller to complete.
ProcessCall& RecordCallOn(Handle process, ProcessCall::Kind kind) {
    // The call is recorded before the caller decides whether it succeeds, so failed calls show up
    // too. The reference is to the newest entry and is meant to be filled in before another call
    // is recorded.
    System& system = Current();
    const auto open = system.processHandles.find(process);
    ProcessCall call;
    call.kind = kind;
    call.pid = open == system.processHandles.end() ? 0 : open->second;
    system.processCalls.push_back(call);
    return system.processCalls.back();
}

bool IsActive(uint32_t session) {
    const auto& active = Current().restartManager.activeSessions;
    return std::find(active.begin(), active.end(), session) != active.end();
}

}  // namespace

// True only for a handle that is open now: closing it a second time finds nothing to erase and
// gives false.
bool CloseProcessHandle(Handle handle) { return Current().processHandles.erase(handle) == 1; }

}  // namespace platform::fake

namespace platform {
using fake::Current;
using fake::RmCall;

uint32_t RmStartSession(uint32_t* sessionHandle, uint32_t sessionFlags, char16_t* sessionKey) {
    fake::RestartManagerScript& rm = Current().restartManager;
    RmCall call;
    call.kind = RmCall::Kind::StartSession;
    call.flags = sessionFlags;
    call.result = rm.startResult;
    // Recorded before the result is looked at, so a start that is scripted to fail is seen as
    // well; it creates no session and leaves both outputs alone.
    rm.calls.push_back(call);
    if (rm.startResult != ErrorSuccess) return rm.startResult;
    // The key fills the whole buffer, as the system's does: a short buffer shows up at once.
    for (uint32_t i = 0; i < CchRmSessionKey; ++i) sessionKey[i] = u'a' + static_cast<char16_t>(i % 26);
    // The terminator goes after CchRmSessionKey characters, so the caller's buffer needs room for
    // CchRmSessionKey + 1.
    sessionKey[CchRmSessionKey] = u'\0';
    *sessionHandle = rm.sessionHandle;
    // The list holds a copy made before the session was known, so the number is added to that
    // entry and not to the local `call`.
    rm.calls.back().session = rm.sessionHandle;
    rm.activeSessions.push_back(rm.sessionHandle);
    ++rm.sessionsStarted;
    // The next session gets a different number, so using the handle of an ended one is noticed as
    // an error.
    ++rm.sessionHandle;
    return ErrorSuccess;
}

uint32_t RmRegisterResources(uint32_t sessionHandle, uint32_t fileCount, const char16_t* const* fileNames,
                             uint32_t applicationCount, const RmUniqueProcess*, uint32_t serviceCount,
                             const char16_t* const*) {
    fake::RestartManagerScript& rm = Current().restartManager;
    RmCall call;
    call.kind = RmCall::Kind::RegisterResources;
    call.session = sessionHandle;
    for (uint32_t i = 0; i < fileCount; ++i) call.files.push_back(fake::Text(fileNames[i]));
    call.applicationCount = applicationCount;
    call.serviceCount = serviceCount;
    // A session that is not active overrides the scripted result. Of the processes and services
    // only the counts are kept; their arrays are not read.
    call.result = fake::IsActive(sessionHandle) ? rm.registerResult : ErrorInvalidHandle;
    rm.calls.push_back(call);
    return call.result;
}

uint32_t RmGetList(uint32_t sessionHandle, uint32_t* procInfoNeeded, uint32_t* procInfo,
                   RmProcessInfo* affectedApps, uint32_t* rebootReasons) {
    fake::RestartManagerScript& rm = Current().restartManager;
    RmCall call;
    call.kind = RmCall::Kind::GetList;
    call.session = sessionHandle;
    // Both counts are in and out parameters, so what the caller passed is noted before the answer
    // overwrites it.
    call.neededIn = procInfoNeeded ? *procInfoNeeded : 0;
    call.filledIn = procInfo ? *procInfo : 0;
    call.bufferGiven = affectedApps != nullptr;
    // Leaves before an answer is taken from the queue, so a call on a wrong session does not use
    // up the script, and the outputs keep their values.
    if (!fake::IsActive(sessionHandle)) {
        call.result = ErrorInvalidHandle;
        rm.calls.push_back(call);
        return call.result;
    }
    fake::RmListAnswer answer;
    // Each call on an active session uses up one answer, which lets a script change the list
    // between a size query and the call that fetches it. Once the queue is empty a default
    // RmListAnswer serves.
    if (!rm.listAnswers.empty()) {
        answer = std::move(rm.listAnswers.front());
        rm.listAnswers.pop_front();
    }
    call.result = answer.result;
    rm.calls.push_back(call);

    const uint32_t capacity = procInfo ? *procInfo : 0;
    // The copy never exceeds the caller's capacity, but the result stays as scripted: three
    // entries with room for two copy two, and it is ErrorMoreData only if the script says so.
    const uint32_t copied = std::min<uint32_t>(capacity, static_cast<uint32_t>(answer.entries.size()));
    if (answer.result == ErrorSuccess || answer.result == ErrorMoreData) {
        for (uint32_t i = 0; i < copied; ++i) affectedApps[i] = answer.entries[i];
        // A negative `needed` means the real number of entries; zero or more is reported as it
        // stands, so a script can claim a count that does not match its entries.
        if (procInfoNeeded)
            *procInfoNeeded = answer.needed >= 0 ? static_cast<uint32_t>(answer.needed)
                                                 : static_cast<uint32_t>(answer.entries.size());
        if (rebootReasons) *rebootReasons = answer.rebootReasons;
    }
    // Unlike the other outputs this one is also written on failure. Without a scripted `filled` it
    // is the number copied on ErrorSuccess and 0 for any other result, ErrorMoreData included.
    if (procInfo)
        *procInfo = answer.filled >= 0 ? static_cast<uint32_t>(answer.filled)
                                       : (answer.result == ErrorSuccess ? copied : 0);
    return answer.result;
}

uint32_t RmEndSession(uint32_t sessionHandle) {
    fake::RestartManagerScript& rm = Current().restartManager;
    RmCall call;
    call.kind = RmCall::Kind::EndSession;
    call.session = sessionHandle;
    auto it = std::find(rm.activeSessions.begin(), rm.activeSessions.end(), sessionHandle);
    call.result = it == rm.activeSessions.end() ? ErrorInvalidHandle : ErrorSuccess;
    if (it != rm.activeSessions.end()) {
        rm.activeSessions.erase(it);
        ++rm.sessionsEnded;
    }
    rm.calls.push_back(call);
    // Runs last, when the session is already inactive and the call recorded, so the hook sees the
    // finished state. It is not run for a session that was not active.
    if (call.result == ErrorSuccess && rm.onEndSession) rm.onEndSession(sessionHandle);
    return call.result;
}

Handle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId) {
    fake::System& system = Current();
    fake::ProcessCall call;
    call.kind = fake::ProcessCall::Kind::Open;
    call.pid = processId;
    call.access = desiredAccess;
    call.inherit = inheritHandle;
    // Recorded ahead of the checks, so refused attempts are counted among the calls too.
    system.processCalls.push_back(call);
    const auto it = system.processes.find(processId);
    if (it == system.processes.end()) return NullHandle;
    fake::FakeProcess& process = it->second;
    if (process.openFails) return NullHandle;
    // A negative limit means none. With 2, the first two opens succeed and the third fails, since
    // `opened` counts successes only.
    if (process.opensBeforeFailure >= 0 && process.opened >= process.opensBeforeFailure) return NullHandle;
    ++process.opened;
    const Handle handle = fake::g_nextProcessHandle++;
    // Each open gets its own handle, so one process can have several, and closing one leaves the
    // others usable.
    system.processHandles[handle] = processId;
    return handle;
}

bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime, FileTime* kernelTime,
                     FileTime* userTime) {
    fake::RecordCallOn(process, fake::ProcessCall::Kind::Times);
    fake::FakeProcess* p = fake::ProcessOf(process);
    // On failure none of the four times is written. On success only the creation time carries a
    // value; the others are zero.
    if (p == nullptr || p->timesFail) return false;
    *creationTime = MakeFileTime(p->startTime);
    *exitTime = FileTime{};
    *kernelTime = FileTime{};
    *userTime = FileTime{};
    return true;
}

bool QueryFullProcessImageNameW(Handle process, uint32_t flags, char16_t* exeName, uint32_t* size) {
    fake::ProcessCall& call = fake::RecordCallOn(process, fake::ProcessCall::Kind::Image);
    call.flags = flags;
    // Taken now because a successful call replaces *size with the length of the name.
    call.sizeIn = size ? *size : 0;
    fake::FakeProcess* p = fake::ProcessOf(process);
    if (p == nullptr || p->imageFails || size == nullptr) return false;
    // The terminator must fit too: a name of 10 characters needs *size to be at least 11, and the
    // answer is then 10. When it does not fit, *size stays unchanged.
    if (p->image.size() + 1 > *size) return false;
    p->image.copy(exeName, p->image.size());
    exeName[p->image.size()] = u'\0';
    *size = static_cast<uint32_t>(p->image.size());
    return true;
}

HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked) {
    fake::TaskDialogScript& dialog = Current().taskDialog;
    // Texts and buttons are copied into strings of the record's own, so a test can look at them
    // after the caller's configuration is gone.
    fake::TaskDialogRecord record;
    record.flags = config->flags;
    record.commonButtons = config->commonButtons;
    record.hasWindowTitle = config->windowTitle != nullptr;
    record.windowTitle = fake::Text(config->windowTitle);
    record.mainIcon = config->mainIcon;
    record.mainInstruction = fake::Text(config->mainInstruction);
    record.content = fake::Text(config->content);
    record.footer = fake::Text(config->footer);
    for (uint32_t i = 0; i < config->buttonCount; ++i)
        record.buttons.emplace_back(config->buttons[i].id, fake::Text(config->buttons[i].text));
    record.defaultButton = config->defaultButton;
    record.callback = config->callback;
    record.callbackData = config->callbackData;
    record.buttonRequested = button != nullptr;
    // Only whether these two outputs were asked for is noted; nothing is written through them.
    record.radioRequested = radioButton != nullptr;
    record.verificationRequested = verificationFlagChecked != nullptr;
    // Stored before the callback runs, so that its results can be added to the stored record; the
    // local one is not used after this.
    dialog.shown.push_back(record);
    // A dialog scripted to fail sends no notifications. Otherwise they go out in the script's
    // order, with both message parameters 0, and what the callback returns is recorded without
    // changing the course.
    if (Succeeded(dialog.result) && config->callback != nullptr) {
        for (uint32_t notification : dialog.notifications) {
            const HResult r = config->callback(dialog.window, notification, 0, 0, config->callbackData);
            dialog.shown.back().callbackResults.push_back(r);
        }
    }
    // Does not depend on the result: a script can write a button along with a failure, or succeed
    // and leave the caller's value untouched.
    if (button && dialog.writesButton) *button = dialog.button;
    return dialog.result;
}

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The message is only recorded; it does not reach the dialog's callback, and the answer is 0
    // for every message.
    Current().taskDialog.messages.push_back({window, message, wParam, lParam});
    return 0;
}

}  // namespace platform
