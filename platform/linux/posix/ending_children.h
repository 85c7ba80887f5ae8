// The children of bounded look-ups (bounded_child.h) that gave their whole answer and were left
// to end on their own.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <utility>
#include <vector>

namespace platform::linux_layer {

// Children that gave their whole answer and were left to end on their own, with the limit each
// was run with; reaped by ReapEndingChildren, and at the latest when the list is destroyed (its
// owner's, at exit), so that none is left to the control's parent. The one instance is the
// stand-in owner's (stand_in_state.h).
struct EndingChildren {
    EndingChildren() = default;
    EndingChildren(const EndingChildren&) = delete;
    EndingChildren& operator=(const EndingChildren&) = delete;
    ~EndingChildren();

    std::mutex mutex;
    std::vector<std::pair<pid_t, int>> children;
};

// Reaps the children that RunBounded left to end on their own in `ending`, waiting for each at
// most the limit it was run with and killing one that is still held then.
void ReapEndingChildren(EndingChildren& ending);

}  // namespace platform::linux_layer
