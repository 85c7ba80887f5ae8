// Windows: the GUI entry point (the C runtime of -municode calls it; x64 has one calling convention).
#include "app/controller.h"

extern "C" int wWinMain(void* /*instance*/, void* /*previous*/, wchar_t* /*commandLine*/,
                        int /*show*/) {
    return RunControl();
}
