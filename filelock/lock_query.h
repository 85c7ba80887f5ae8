// The lock query: which processes the Restart Manager reports as holding one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/exit_codes.h"
#include "app/records.h"
#include "cli/paths.h"
#include "platform/restart_manager.h"

namespace filelock {

inline constexpr std::size_t MaxListEntries = platform::RmMaxListedProcesses;
inline constexpr int MaxListAttempts = 6;

[[nodiscard]] LockReport QueryLocks(const std::u16string& path);
// The same query for a check made after a report about the file (the shutdown's): its
// regular-file test may then say that the path no longer names the reported file.
[[nodiscard]] LockReport QueryLocks(const std::u16string& path, FileCheck check);

// What opening a session for one file answered: each call's code, 0 on success. The
// registration is made only after a successful start.
struct SessionOpening {
    uint32_t started = 0;     // RmStartSession
    uint32_t registered = 0;  // RmRegisterResources

    // ExitSuccess when the session is open with the file registered. Else the exit code of the
    // step that failed, ExitRestartManagerUnavailable for the start and ExitFailure for the
    // registration, with `message` that step's text (the caller's words) followed by the code.
    ExitCode Failure(const std::u16string& startText, const std::u16string& registerText,
                std::u16string& message) const;
};

// Owner of one Restart Manager session; ends it when destroyed.
class RestartManagerSession {
public:
    RestartManagerSession() = default;
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;
    ~RestartManagerSession() { end(); }

    // Ends an active session first; answers RmStartSession's result.
    [[nodiscard]] uint32_t start();
    void end();

    // The step the query and the shutdown both begin with: start the session, then register
    // `path` as its one resource. After a failed registration the session stays active.
    [[nodiscard]] SessionOpening openFor(const std::u16string& path);

    uint32_t handle() const { return handle_; }
    bool active() const { return active_; }

private:
    uint32_t handle_ = 0;
    bool active_ = false;
};

}  // namespace filelock
