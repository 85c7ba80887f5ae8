// How a run of the Linux program ends whose memory runs out.
#pragma once

namespace platform::linux_layer {

// The line that ends a run whose memory ran out, and the run: `run`'s exit code, or 1 after
// that line on standard error where it throws std::bad_alloc (nothing else is allocated on
// the way out, and no abort leaves the host without a line: a reserve set aside here makes
// room for throwing where the runtime had none, and a run short even of that ends at once).
inline constexpr char OutOfMemoryLine[] = "the control ran out of memory (error 8).\r\n";
int RunToTheEnd(int (*run)());

}  // namespace platform::linux_layer
