// Handles of the system services, as plain values, and the one owner that closes them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/common/unique_resource.h"

namespace platform {

// A system handle carried as an integer: a HANDLE on Windows, a file descriptor on Linux, a
// table index in the fake. 0 is no handle; -1 is INVALID_HANDLE_VALUE (and the current-process
// pseudo handle, as on Windows).
using Handle = intptr_t;
inline constexpr Handle NullHandle = 0;
inline constexpr Handle InvalidHandleValue = -1;

bool CloseHandle(Handle handle);

// What a handle's owner needs to know: 0 and -1 are none, and CloseHandle gives one back.
struct HandleTraits {
    using Value = Handle;
    static constexpr Handle Invalid() { return NullHandle; }
    static constexpr bool IsValid(Handle handle) { return handle != NullHandle && handle != InvalidHandleValue; }
    static void Free(Handle handle) { CloseHandle(handle); }
};

// Move-only owner of one handle: closes it when it goes out of scope.
using UniqueHandle = UniqueResource<HandleTraits>;

// Shared owner of one handle, for a handle that two threads hold: the last copy closes it.
class SharedHandle {
public:
    SharedHandle() = default;
    explicit SharedHandle(Handle handle) : owner_(std::make_shared<UniqueHandle>(handle)) {}

    Handle get() const { return owner_ ? owner_->get() : NullHandle; }
    bool valid() const { return owner_ && owner_->valid(); }

private:
    std::shared_ptr<const UniqueHandle> owner_;
};

}  // namespace platform
