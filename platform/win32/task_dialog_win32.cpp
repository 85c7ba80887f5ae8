// Windows: the task dialog of the common controls, version 6 (the manifest selects it).
#include "platform/win32/windows_support.h"

#include <commctrl.h>

#include <vector>

#include "platform/task_dialog.h"

namespace platform {
namespace {
using namespace win32;

// The caller's callback and data, reached through the dialog's own reference data.
struct CallbackBridge {
    TaskDialogCallback callback;
    intptr_t data;
};

HRESULT CALLBACK Bridge(HWND window, UINT notification, WPARAM wParam, LPARAM lParam, LONG_PTR reference) {
    const auto* bridge = reinterpret_cast<const CallbackBridge*>(reference);
    return bridge->callback(FromHandle(window), notification, wParam, lParam, bridge->data);
}

bool HasButton(const TaskDialogConfig& config, int id) {
    for (uint32_t i = 0; i < config.buttonCount; ++i)
        if (config.buttons[i].id == id) return true;
    return false;
}

}  // namespace

HResult TaskDialogIndirect(const TaskDialogConfig* config, int* button, int* radioButton,
                           bool* verificationFlagChecked) {
    if (config == nullptr) return E_INVALIDARG;
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (uint32_t i = 0; i < config->buttonCount; ++i)
        buttons.push_back({config->buttons[i].id, as_wcstr(config->buttons[i].text)});
    CallbackBridge bridge{config->callback, config->callbackData};

    TASKDIALOGCONFIG native{};
    native.cbSize = sizeof native;
    native.hwndParent = nullptr;
    native.hInstance = nullptr;
    native.dwFlags = config->flags;
    native.dwCommonButtons = config->commonButtons;
    native.pszWindowTitle = as_wcstr(config->windowTitle);
    native.pszMainIcon = MAKEINTRESOURCEW(config->mainIcon);
    native.pszMainInstruction = as_wcstr(config->mainInstruction);
    native.pszContent = as_wcstr(config->content);
    native.cButtons = config->buttonCount;
    native.pButtons = buttons.empty() ? nullptr : buttons.data();
    native.nDefaultButton = config->defaultButton;
    native.pszFooter = as_wcstr(config->footer);
    if (config->callback) {
        native.pfCallback = &Bridge;
        native.lpCallbackData = reinterpret_cast<LONG_PTR>(&bridge);
    }

    int pressed = 0, radio = 0;
    BOOL verification = FALSE;
    HRESULT result = ::TaskDialogIndirect(&native, &pressed, radioButton ? &radio : nullptr,
                                          verificationFlagChecked ? &verification : nullptr);
    // Wine answers S_OK with the dialog box's failure value -1 when it cannot create the dialog's
    // window (no display, say); Windows fails the call then, and so does this wrapper.
    if (SUCCEEDED(result) && pressed == -1 && !HasButton(*config, -1)) result = E_FAIL;
    if (SUCCEEDED(result)) {
        if (button) *button = pressed;
        if (radioButton) *radioButton = radio;
        if (verificationFlagChecked) *verificationFlagChecked = verification != FALSE;
    }
    return result;
}

intptr_t SendMessageW(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return ::SendMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

}  // namespace platform
