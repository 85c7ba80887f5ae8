// Linux: the one start-up state of the process.
#include "platform/linux/posix/startup_state.h"

namespace platform::linux_layer {
namespace {

ProcessStart g_startup;

}  // namespace

ProcessStart& Startup() { return g_startup; }

}  // namespace platform::linux_layer
