// Linux: the process entry.
#include "app/controller.h"
#include "platform/linux/startup.h"

int main() {
    platform::linux_startup::PrepareProcess();
    return platform::linux_startup::RunToTheEnd(RunControl);
}
