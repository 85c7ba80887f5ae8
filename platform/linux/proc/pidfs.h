// The pidfs file system (Linux 6.9), on which every process has an inode number of its own
// that is never given to another: a process's identity.
#pragma once

#include <sys/types.h>

#include <optional>

namespace platform::linux_layer {

// The device of pidfs, or nothing where pidfds have no file system of their own.
std::optional<dev_t> PidfsDevice();

}  // namespace platform::linux_layer
