// This process and its ancestors as a /proc tree numbers them, which need not be the numbers
// of this process's own pid namespace.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// This process's pid under `root` (its "self" link); 0 when the tree does not show it, as a
// /proc of a pid namespace that this process cannot see.
uint32_t SelfIn(const ProcRoot& root);

// The parent chain of `self` under `root`, parent first, up to and including the leader of
// the session of `self`: the first process of another session ends it, and so do pid 1, a
// process that cannot be read, and a loop.
std::vector<uint32_t> AncestorsIn(const ProcRoot& root, uint32_t self);

// Whether the pids of the live /proc are those of this process's pid namespace, the numbers
// that pidfd_open and kill take. Not so when /proc was mounted for another namespace (a process
// started by `unshare -p -f` without a /proc of its own reads its parent's): a pid read there
// would name another process.
bool LiveNumbersAreOurs();

}  // namespace platform::linux_layer
