// The fake's events (real ones, so waits time out for real) and its scripted shell, whose
// process handles share the events' table.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fake/fake_system.h"
#include "platform/errors.h"
#include "platform/shell.h"
#include "platform/sync.h"

namespace platform {
namespace {

struct FakeEvent {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};

// One table for events and the process handles that the shell hands out, outside the System, so
// that a launch thread may signal and close them whenever it ends.
std::mutex g_eventsMutex;
std::condition_variable g_eventClosed;
std::map<Handle, std::shared_ptr<FakeEvent>> g_events;
Handle g_nextEvent = 1000;

// The tests run on the thread that initialises the program's statics.
const std::thread::id g_testThread = std::this_thread::get_id();

// The apartment that this thread entered, and the script that served its shell call: a launch
// thread's later CoUninitialize is counted there, never in the System.
thread_local uint32_t t_apartment = 0;
thread_local std::shared_ptr<fake::ShellScript> t_shell;

std::shared_ptr<FakeEvent> FindEvent(Handle h) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const auto it = g_events.find(h);
    return it == g_events.end() ? nullptr : it->second;
}

Handle NewTableHandle(bool set) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const Handle h = g_nextEvent++;
    auto event = std::make_shared<FakeEvent>();
    event->set = set;
    g_events[h] = std::move(event);
    return h;
}

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

namespace fake {

bool CloseEvent(Handle h) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    if (g_events.erase(h) != 1) return false;
    g_eventClosed.notify_all();
    return true;
}

size_t OpenEventCount() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return g_events.size();
}

void WaitUntilNoOpenEvents() {
    std::unique_lock<std::mutex> lock(g_eventsMutex);
    g_eventClosed.wait(lock, [] { return g_events.empty(); });
}

void FinishAbandonedLaunch() {
    ShellScript& shell = Current().shell;
    shell.WaitForRequests(1);
    shell.Release();
    WaitUntilNoOpenEvents();
}

bool OnTestThread() { return std::this_thread::get_id() == g_testThread; }

HResult EnterLaunchApartment(uint32_t coInit) {
    const HResult result = Current().coInitializeResult;
    t_apartment = Succeeded(result) ? coInit : 0;
    return result;
}

void LeaveLaunchApartment() {
    t_apartment = 0;
    if (!t_shell) return;
    std::lock_guard<std::mutex> lock(t_shell->mutex);
    ++t_shell->apartmentsLeft;
}

}  // namespace fake

Handle CreateEventW(bool, bool initialState) {
    if (fake::Current().eventCreateFails) return NullHandle;
    return NewTableHandle(initialState);
}

bool SetEvent(Handle event) {
    const auto e = FindEvent(event);
    if (!e) return false;
    std::lock_guard<std::mutex> lock(e->mutex);
    e->set = true;
    e->signalled.notify_all();
    return true;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    fake::System& system = fake::Current();
    system.waitLimits.push_back(milliseconds);
    if (system.waitAnswer) return *system.waitAnswer;
    const auto e = FindEvent(handle);
    if (!e) return WaitFailed;
    std::unique_lock<std::mutex> lock(e->mutex);
    if (milliseconds == Infinite) {
        e->signalled.wait(lock, [&] { return e->set; });
        return WaitObject0;
    }
    const bool set = e->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                           [&] { return e->set; });
    return set ? WaitObject0 : WaitTimeout;
}

bool ShellExecuteExW(ShellExecuteInfo* info) {
    // Taken once: from here on the call needs nothing of the System, which the test may reset.
    const std::shared_ptr<fake::ShellScript> script = fake::Current().shellState;
    const std::map<std::u16string, std::u16string> environment = fake::Current().environment;
    t_shell = script;
    uint32_t error = 0;
    {
        std::unique_lock<std::mutex> lock(script->mutex);
        script->requests.push_back({info->mask, Text(info->verb), Text(info->file),
                                    Text(info->parameters), info->parameters != nullptr,
                                    Text(info->directory), info->show, info->directory != nullptr,
                                    info->window, t_apartment, fake::OnTestThread(), environment});
        script->called.notify_all();
        script->released.wait(lock, [&] { return !script->blocks; });
        error = script->error;
    }
    info->process = NullHandle;
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    if (info->mask & SeeMaskNoCloseProcess) info->process = NewTableHandle(false);
    return true;
}

}  // namespace platform
