// Linux: there is no COM; the apartment calls succeed and do nothing.
#include "platform/com.h"

namespace platform {

HResult CoInitializeEx(void*, uint32_t) { return SOk; }
void CoUninitialize() {}

}  // namespace platform
