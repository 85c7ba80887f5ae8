// Handles of the system services, as plain values, and the one owner that closes them.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// A system handle carried as an integer: a HANDLE on Windows, a file descriptor on Linux, a
// table index in the fake. 0 is no handle; -1 is INVALID_HANDLE_VALUE (and the current-process
// pseudo handle, as on Windows).
using Handle = intptr_t;
inline constexpr Handle NullHandle = 0;
inline constexpr Handle InvalidHandleValue = -1;

bool CloseHandle(Handle handle);

// Move-only owner of one handle: closes it when it goes out of scope.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != NullHandle && handle_ != InvalidHandleValue; }
    Handle release() {
        Handle h = handle_;
        handle_ = NullHandle;
        return h;
    }
    void reset(Handle handle = NullHandle) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = NullHandle;
};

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
