// The lock query: which processes the Restart Manager reports as holding one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/records.h"

namespace filelock {

inline constexpr std::size_t MaxListEntries = 4096;
inline constexpr int MaxListAttempts = 6;

[[nodiscard]] LockReport QueryLocks(const std::u16string& path);

// Owner of one Restart Manager session; ends it when destroyed.
class RestartManagerSession {
public:
    RestartManagerSession() = default;
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;
    ~RestartManagerSession() { end(); }

    // Ends an active session first; answers RmStartSession's result.
    uint32_t start();
    void end();

    uint32_t handle = 0;
    bool active = false;
};

}  // namespace filelock
