// The children of bounded look-ups (bounded_child.h) that outlive their answer: those left to end
// on their own, and the one that stands ready to answer its look-up once more.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {

// A child that gave its first answer and waits to run its work once more, for the same `key`:
// a byte on `request` asks for it, the end of `request` lets the child end.
struct StandingChild {
    pid_t pid = -1;
    int limitMs = 0;
    std::string key;
    UniqueFd request;
    UniqueFd answers;
};

// `ending`: children that gave their whole answer and were left to end on their own, with the
// limit each was run with. `standing`: the child of RunBoundedTwice that waits to be asked again.
// Both are reaped by ReapEndingChildren (the standing one let go first), and at the latest when
// the list is destroyed (its owner's, at exit), so that none is left to the control's parent. The
// one instance is the stand-in owner's (stand_in_state.h); `mutex` guards both.
struct LookUpChildren {
    LookUpChildren() = default;
    LookUpChildren(const LookUpChildren&) = delete;
    LookUpChildren& operator=(const LookUpChildren&) = delete;
    ~LookUpChildren();

    std::mutex mutex;
    std::vector<std::pair<pid_t, int>> ending;
    std::optional<StandingChild> standing;
};

}  // namespace platform::linux_layer
