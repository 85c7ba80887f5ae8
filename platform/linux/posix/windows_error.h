// The Windows error code that a failed system call's errno stands for, for the seam's last error
// and result codes.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// ERROR_GEN_FAILURE for an errno with no closer Windows code.
uint32_t WindowsErrorOf(int error);

// The Restart Manager's code for an errno that its scan of the processes failed with, where the
// list cannot be had: a want of descriptors is ERROR_TOO_MANY_OPEN_FILES there; 0 for 0.
uint32_t ScanFailureError(int failure);

}  // namespace platform::linux_layer
