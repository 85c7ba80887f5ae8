// Descriptors that the Linux platform hands out as handles.
#pragma once

namespace platform::linux_layer {

// `fd` moved above the standard descriptors (close-on-exec), or -1: 0 would read as "no handle",
// and 0 to 2 belong to the process's standard streams. A negative `fd` is passed through.
int AboveStandardStreams(int fd);

}  // namespace platform::linux_layer
