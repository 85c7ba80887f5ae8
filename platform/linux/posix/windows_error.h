// The Windows error code that a failed system call's errno stands for, for the seam's last error
// and result codes.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// ERROR_GEN_FAILURE for an errno with no closer Windows code.
uint32_t WindowsErrorOf(int error);

}  // namespace platform::linux_layer
