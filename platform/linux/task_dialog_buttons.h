// The task dialog's common buttons, which the terminal and the GTK window show alike.
#pragma once

#include <cstdint>

#include "platform/task_dialog.h"

namespace platform::linux_dialog {

struct CommonButton {
    uint32_t flag;
    int id;  // as the system answers it: IDYES 6, IDNO 7, IDRETRY 4, IDCLOSE 8
    const char* text;
};

// In the order the system shows them.
inline constexpr CommonButton CommonButtons[] = {
    {TdcbfOkButton, IdOk, "OK"},          {TdcbfYesButton, 6, "Yes"},       {TdcbfNoButton, 7, "No"},
    {TdcbfRetryButton, 4, "Retry"},       {TdcbfCancelButton, IdCancel, "Cancel"},
    {TdcbfCloseButton, 8, "Close"},
};

}  // namespace platform::linux_dialog
