// The Linux Restart Manager's shutdown: signals through process handles to the processes a scan listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// How long a holder may take to exit after SIGTERM before it gets SIGKILL, and again how long
// a killed one may take to be gone.
inline constexpr int ShutdownGracePeriodMs = 5000;

// What a shutdown did: stopped every holder; left some (they are still there); or touched none,
// for a critical process among them.
enum class Stopped : uint8_t { All, SomeRemain, NoneTouched };

// Stops `holders`, as a scan of `root` listed them: NoneTouched when a critical process is among
// them; otherwise SIGTERM, the grace period, and with `force` SIGKILL for what is left, then
// SomeRemain when any holder is still there, else All. Each holder is signalled through the
// process that its proof opens (OpenProven, proc/process_ref.h); one whose proof no longer opens
// has gone already and is left alone. This process is left out, and its ancestors up to its
// session leader are never signalled (they stay, and count). Where descriptors run out, the
// holders are stopped in batches.
// `closed` is told, from the start and each time it changes, how many of the holders (this process
// aside) are gone so far, of how many.
using ClosedCount = std::function<void(size_t closed, size_t of)>;
Stopped StopHolders(const ProcRoot& root, const std::vector<Holder>& holders, bool force,
                    const ClosedCount& closed = {});

}  // namespace platform::linux_layer
