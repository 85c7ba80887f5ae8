// Linux: the end of a run whose memory ran out.
#include "platform/linux/ui/out_of_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

// Throwing std::bad_alloc takes memory of its own. The C++ runtime sets some aside for that at
// start, but not where that start already had too little: then the first allocation that fails
// gives this reserve back to make room for the exception, and one that fails after it ends the
// run at once, with the same line.
constexpr size_t MemoryReserveBytes = 64 * 1024;

[[noreturn]] void EndForWantOfMemory() {
    WriteAll(2, OutOfMemoryLine, sizeof OutOfMemoryLine - 1);
    ::_exit(1);
}

// The new-handler: it reaches the reserve only through its lock-free atomic.
void OnExhaustedMemory() {
    void* const reserve = Ui().memoryReserve.exchange(nullptr);
    if (reserve == nullptr) EndForWantOfMemory();
    std::free(reserve);
    throw std::bad_alloc();
}

}  // namespace

int RunToTheEnd(int (*run)()) {
    Ui().memoryReserve.store(std::malloc(MemoryReserveBytes));
    std::set_new_handler(OnExhaustedMemory);
    try {
        return run();
    } catch (const std::bad_alloc&) {
        WriteAll(2, OutOfMemoryLine, sizeof OutOfMemoryLine - 1);
        return 1;
    }
}

}  // namespace platform::linux_layer
