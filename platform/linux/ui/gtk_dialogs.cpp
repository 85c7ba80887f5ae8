// Linux: the task dialog and the message boxes as GTK 3 windows, as the control asks for them:
// their texts, buttons and notifications here, the windows in a window process.
#include "platform/linux/ui/gtk_dialogs.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/ui/display_probe.h"
#include "platform/linux/ui/escape.h"
#include "platform/linux/ui/task_dialog_shared.h"
#include "platform/linux/ui/ui_state.h"
#include "platform/linux/ui/window_process.h"
#include "platform/ui.h"

struct platform::linux_layer::GtkDialog {
    WindowRequest* request = nullptr;                  // until it is sent
    std::vector<std::pair<int32_t, bool>>* changes = nullptr;  // while a press is being decided
};

namespace platform::linux_layer {
namespace {

using OpenDialog = GtkDialog;

// Escaped as every shown text is (escape.h), so that a name's own line breaks and controls
// cannot forge or hide lines of the report in the window either.
std::string Utf8(const char16_t* text) { return text == nullptr ? std::string() : ShowableInWindow(text); }

std::optional<std::string> OptionalUtf8(const char16_t* text) {
    if (text == nullptr) return std::nullopt;
    return Utf8(text);
}

const char* IconName(uint16_t taskDialogIcon) {
    switch (taskDialogIcon) {
        case TdInformationIcon: return "dialog-information";
        case TdWarningIcon: return "dialog-warning";
        case TdErrorIcon: return "dialog-error";
        case TdShieldIcon: return "dialog-password";
        default: return "";
    }
}

const char* MessageBoxIconName(uint32_t style) {
    switch (style & 0xF0u) {
        case MbIconError: return "dialog-error";
        case 0x20u: return "dialog-question";
        case 0x30u: return "dialog-warning";
        case MbIconInformation: return "dialog-information";
        default: return "";
    }
}

// The dialog's own buttons first, then the common ones, as the system orders them; OK when it
// has none. The default is the configured one, else the first.
WindowRequest TaskDialogRequest(const TaskDialogConfig& config) {
    WindowRequest request;
    request.kind = WindowRequest::Kind::TaskDialog;
    request.title = Utf8(config.windowTitle);
    request.instruction = OptionalUtf8(config.mainInstruction);
    request.content = OptionalUtf8(config.content);
    request.footer = OptionalUtf8(config.footer);
    request.icon = IconName(config.mainIcon);
    request.cancellable = Cancellable(config);
    for (uint32_t i = 0; i < config.buttonCount; ++i)
        request.buttons.push_back({config.buttons[i].id, Utf8(config.buttons[i].text), true});
    for (const auto& common : CommonButtons)
        if (config.commonButtons & common.flag) request.buttons.push_back({common.id, common.text, true});
    if (request.buttons.empty()) request.buttons.push_back({IdOk, "OK", true});
    const size_t defaultIndex = DefaultButtonIndex(request.buttons, config.defaultButton);
    request.defaultButton = request.buttons[defaultIndex].id;
    // Where the default is one of the common answers, the dialog's own buttons are the actions it
    // warns about (Kill All Processes beside OK): they look destructive.
    bool defaultIsOwn = false;
    for (uint32_t i = 0; i < config.buttonCount; ++i) defaultIsOwn |= request.buttons[i].id == request.defaultButton;
    if (!defaultIsOwn && config.buttonCount < request.buttons.size())
        for (uint32_t i = 0; i < config.buttonCount; ++i) request.buttons[i].destructive = true;
    return request;
}

// A window process that could show no window: the terminal is used from now on.
WindowOutcome Noted(WindowOutcome outcome) {
    if (outcome == WindowOutcome::Unavailable) Ui().gtkUnavailable = true;
    return outcome;
}

}  // namespace

bool WindowsPossible() { return !Ui().gtkUnavailable && DisplayNamed(); }

void MarkUnavailable() { Ui().gtkUnavailable = true; }

WindowOutcome ShowTaskDialog(const TaskDialogConfig& config, int& pressed) {
    if (!WindowsPossible()) return WindowOutcome::Unavailable;
    OpenDialog open;
    OpenDialogs<OpenDialog>& dialogs = Ui().gtkDialogs;
    const Registration<OpenDialog> registered(dialogs.byWindow, dialogs.nextWindow++, open);
    auto notify = [&](uint32_t notification, uintptr_t wParam) {
        return Notify(config, registered.window(), notification, wParam);
    };
    bool created = false;
    const WindowAnswer answer = ShowInWindowProcess(
        TaskDialogRequest(config),
        [&](WindowRequest& request) {
            // Once the window can be shown, as the system's dialog notifies them: the callback may
            // still disable a button before it appears.
            created = true;
            open.request = &request;
            notify(TdnDialogConstructed, 0);
            notify(TdnCreated, 0);
            open.request = nullptr;
        },
        [&](int32_t id, std::vector<std::pair<int32_t, bool>>& changes) {
            open.changes = &changes;
            const bool accepted = notify(TdnButtonClicked, static_cast<uintptr_t>(id)) != SFalse;
            open.changes = nullptr;
            return accepted;
        });
    if (created) notify(TdnDestroyed, 0);
    pressed = answer.outcome == WindowOutcome::Answered ? answer.button : IdCancel;
    return Noted(answer.outcome);
}

WindowOutcome ShowMessageBox(const char16_t* text, const char16_t* title, uint32_t style) {
    if (!WindowsPossible()) return WindowOutcome::Unavailable;
    WindowRequest request;
    request.kind = WindowRequest::Kind::MessageBox;
    request.title = Utf8(title);
    request.content = Utf8(text);
    request.icon = MessageBoxIconName(style);
    request.buttons.push_back({IdOk, "OK", true});
    request.defaultButton = IdOk;
    const WindowAnswer answer = ShowInWindowProcess(
        std::move(request), [](WindowRequest&) {}, [](int32_t, std::vector<std::pair<int32_t, bool>>&) { return true; });
    return Noted(answer.outcome);
}

bool SendDialogMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const std::map<Handle, OpenDialog*>& dialogs = Ui().gtkDialogs.byWindow;
    const auto it = dialogs.find(window);
    if (it == dialogs.end()) return false;
    if (message == TdmEnableButton) {
        OpenDialog& open = *it->second;
        const auto id = static_cast<int32_t>(wParam);
        if (open.request != nullptr) {
            for (WindowButton& b : open.request->buttons)
                if (b.id == id) b.enabled = lParam != 0;
        } else if (open.changes != nullptr) {
            open.changes->emplace_back(id, lParam != 0);
        }
    }
    return true;
}

}  // namespace platform::linux_layer
