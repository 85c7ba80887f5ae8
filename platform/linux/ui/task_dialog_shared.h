// What the terminal's task dialog and the GTK window have in common: the common buttons, when
// the dialog may be cancelled, its notifications, and where its window handle leads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {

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

// The access key of a button's text: the first ASCII letter in it that no other button has taken
// (`taken`, lower case, which gets it), as its index in the text; npos when every one is taken.
inline size_t AccessKey(const std::string& text, std::string& taken) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z' && taken.find(lower) == std::string::npos) {
            taken += lower;
            return i;
        }
    }
    return std::string::npos;
}

// Esc, the close button (and q on the terminal) cancel only a dialog that allows it or has a
// Cancel button.
inline bool Cancellable(const TaskDialogConfig& config) {
    return (config.flags & TdfAllowDialogCancellation) || (config.commonButtons & TdcbfCancelButton);
}

// The default button, which Enter presses: the one with the configuration's default id, else the
// first one, as the system chooses.
template <typename Button>
size_t DefaultButtonIndex(const std::vector<Button>& buttons, int defaultId) {
    size_t index = 0;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].id == defaultId) index = i;
    return index;
}

// The dialog's callback, when it has one; S_OK otherwise.
inline HResult Notify(const TaskDialogConfig& config, Handle window, uint32_t notification, uintptr_t wParam) {
    return config.callback ? config.callback(window, notification, wParam, 0, config.callbackData) : SOk;
}

// Keeps an open dialog in `registry` under its window handle, where a message to the window
// finds it, for as long as it is open.
template <typename Dialog>
class Registration {
public:
    Registration(std::map<Handle, Dialog*>& registry, Handle window, Dialog& dialog)
        : registry_(registry), window_(window) {
        registry_[window_] = &dialog;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { registry_.erase(window_); }
    Handle window() const { return window_; }

private:
    std::map<Handle, Dialog*>& registry_;
    Handle window_;
};

}  // namespace platform::linux_layer
