// The task dialog of the common controls (version 6), its callback and the one message a
// callback sends back to it.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/handles.h"

namespace platform {

inline constexpr HResult EFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult EInvalidArg = static_cast<HResult>(0x80070057u);

inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;

// TASKDIALOG_FLAGS and TASKDIALOG_COMMON_BUTTON_FLAGS
inline constexpr uint32_t TdfAllowDialogCancellation = 0x0008;
inline constexpr uint32_t TdcbfOkButton = 0x0001;
inline constexpr uint32_t TdcbfYesButton = 0x0002;
inline constexpr uint32_t TdcbfNoButton = 0x0004;
inline constexpr uint32_t TdcbfCancelButton = 0x0008;
inline constexpr uint32_t TdcbfRetryButton = 0x0010;
inline constexpr uint32_t TdcbfCloseButton = 0x0020;

// Predefined main icons, the MAKEINTRESOURCE values of the SDK.
inline constexpr uint16_t TdWarningIcon = 0xFFFF;
inline constexpr uint16_t TdErrorIcon = 0xFFFE;
inline constexpr uint16_t TdInformationIcon = 0xFFFD;
inline constexpr uint16_t TdShieldIcon = 0xFFFC;

// Notifications (TASKDIALOG_NOTIFICATIONS)
inline constexpr uint32_t TdnCreated = 0;
inline constexpr uint32_t TdnButtonClicked = 2;
inline constexpr uint32_t TdnDestroyed = 5;
inline constexpr uint32_t TdnDialogConstructed = 7;

inline constexpr uint32_t WmUser = 0x0400;
inline constexpr uint32_t TdmEnableButton = WmUser + 111;  // wParam: button id, lParam: enable

// PFTASKDIALOGCALLBACK: window, notification, wParam, lParam, the config's callback data.
using TaskDialogCallback = HResult (*)(Handle window, uint32_t notification, uintptr_t wParam,
                                       intptr_t lParam, intptr_t referenceData);

struct TaskDialogButton {
    int id = 0;
    const char16_t* text = nullptr;
};

// The members of TASKDIALOGCONFIG that the control sets; every other member is zero or null
// (no owner window, no instance, no radio buttons, verification box or expanded area, width 0).
struct TaskDialogConfig {
    uint32_t flags = 0;
    uint32_t commonButtons = 0;
    const char16_t* windowTitle = nullptr;
    uint16_t mainIcon = 0;  // a predefined icon id, never an HICON
    const char16_t* mainInstruction = nullptr;
    const char16_t* content = nullptr;
    uint32_t buttonCount = 0;
    const TaskDialogButton* buttons = nullptr;
    int defaultButton = 0;
    const char16_t* footer = nullptr;
    TaskDialogCallback callback = nullptr;
    intptr_t callbackData = 0;
};

// Modal; blocks until the dialog closes. The pressed button's id goes to `button`; a failure
// HRESULT when the dialog could not be shown.
HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked);

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace platform
