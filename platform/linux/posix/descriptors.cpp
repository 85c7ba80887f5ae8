// Linux: keeping handle descriptors off 0, 1 and 2.
#include "platform/linux/posix/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::linux_layer {

int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace platform::linux_layer
