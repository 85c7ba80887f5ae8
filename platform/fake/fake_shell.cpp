// The fake's events (real ones, so waits time out for real) and its scripted shell.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fake/fake_system.h"
#include "platform/shell.h"

namespace platform {
namespace {

struct FakeEvent {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};

std::mutex g_eventsMutex;
std::map<Handle, std::shared_ptr<FakeEvent>> g_events;
Handle g_nextEvent = 1000;
thread_local uint32_t t_lastError = 0;

std::shared_ptr<FakeEvent> FindEvent(Handle h) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const auto it = g_events.find(h);
    return it == g_events.end() ? nullptr : it->second;
}

}  // namespace

namespace fake {

bool CloseEvent(Handle h) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return g_events.erase(h) == 1;
}

size_t OpenEventCount() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return g_events.size();
}

}  // namespace fake

Handle CreateEventW(bool, bool initialState) {
    if (fake::Current().eventCreateFails) return NullHandle;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const Handle h = g_nextEvent++;
    auto event = std::make_shared<FakeEvent>();
    event->set = initialState;
    g_events[h] = std::move(event);
    return h;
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
    const auto e = FindEvent(handle);
    if (!e) return WaitFailed;
    std::unique_lock<std::mutex> lock(e->mutex);
    const bool set = e->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                           [&] { return e->set; });
    return set ? WaitObject0 : WaitTimeout;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

bool ShellExecuteExW(ShellExecuteInfo* info) {
    fake::ShellScript& shell = fake::Current().shell;
    {
        std::unique_lock<std::mutex> lock(shell.mutex);
        shell.requests.push_back({info->mask, info->verb ? info->verb : u"",
                                  info->file ? info->file : u"",
                                  info->parameters ? info->parameters : u"",
                                  info->parameters != nullptr,
                                  info->directory ? info->directory : u"", info->show});
        shell.called.notify_all();
        shell.released.wait(lock, [&] { return !shell.blocks; });
    }
    if (shell.error != 0) {
        SetLastError(shell.error);
        return false;
    }
    return true;
}

}  // namespace platform
