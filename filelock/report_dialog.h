// The report dialog: the report text in the system task dialog, with OK and "Kill All Processes".
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"
#include "platform/com.h"
#include "platform/handles.h"

namespace filelock {

inline constexpr int KillButtonId = 1000;

// Blocks until the dialog closes; Close without showing anything when windows are suppressed.
ReportAction ShowReportDialog(const LockReport& report, const std::u16string& text);

// Installed only for an empty list: greys out the kill button as soon as the dialog exists.
platform::HResult ReportDialogCallback(platform::Handle window, uint32_t notification,
                                       uintptr_t wParam, intptr_t lParam, intptr_t referenceData);

}  // namespace filelock
