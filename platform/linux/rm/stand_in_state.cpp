// Linux: the one state of the Restart Manager stand-in.
#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {

StandInState::~StandInState() {
    for (const RememberedHolder& holder : details.byPid)
        if (holder.pidfd) holder.pidfd->LeaveOpen();
    // A pending list can own pidfds that a later scan has already dropped from `details`, so it is
    // walked too.
    for (const auto& [handle, session] : sessions.byHandle)
        if (session.pending)
            for (const Holder& holder : *session.pending)
                if (holder.pidfd) holder.pidfd->LeaveOpen();
    (void)lastOpened.pidfd.release();
}

StandInState& State() {
    // Built on the first call, even when threads race to it, and destroyed at exit.
    static StandInState state;
    return state;
}

}  // namespace platform::linux_layer
