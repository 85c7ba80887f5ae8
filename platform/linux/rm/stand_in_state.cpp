// Linux: the one state of the Restart Manager stand-in.
#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {

StandInState& State() {
    // Built on the first call, even when threads race to it, and destroyed at exit.
    static StandInState state;
    return state;
}

}  // namespace platform::linux_layer
