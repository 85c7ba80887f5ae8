// Linux: the process entry.
#include "app/controller.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/ui/out_of_memory.h"
#include "platform/linux/ui/window_main.h"

int main() {
    platform::linux_layer::PrepareProcess(platform::linux_layer::Startup());
    // The same program shows the control's windows, re-executed as a process of their own.
    if (platform::linux_layer::IsWindowProcess()) return platform::linux_layer::RunWindowProcess();
    return platform::linux_layer::RunToTheEnd(RunControl);
}
