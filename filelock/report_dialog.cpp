/*
 * Puts a finished lock report on screen and turns the way the dialog was closed into a
 * ReportAction. ShowReportDialog fills the configuration, waits in TaskDialogIndirect and then
 * reads the button back; ReportDialogCallback runs during that wait. Nothing is shut down here:
 * Kill is only an answer to the caller.
 */
#include "filelock/report_dialog.h"

#include "app/error_reporter.h"
#include "platform/task_dialog.h"

namespace filelock {

platform::HResult ReportDialogCallback(platform::Handle window, uint32_t notification, uintptr_t,
                                       intptr_t, intptr_t) {
    if (notification == platform::TdnCreated)
        platform::SendMessageW(window, platform::TdmEnableButton, KillButtonId, 0);
    // Answering a button click with S_OK lets the dialog close.
    return platform::SOk;
}

ReportAction ShowReportDialog(const LockReport& report, const std::u16string& text) {
    if (IsUiSuppressed()) return ReportAction::Close;
    const bool empty = report.holders.empty();

    const platform::TaskDialogButton killButton{KillButtonId, u"Kill All Processes"};
    platform::TaskDialogConfig config;
    config.flags = platform::TdfAllowDialogCancellation;
    config.commonButtons = platform::TdcbfOkButton;
    config.windowTitle = u"Who Is Locking This File";
    config.mainIcon = platform::TdInformationIcon;
    config.mainInstruction =
        empty ? u"No application reported" : u"Review the applications holding this file";
    config.content = text.c_str();
    config.buttonCount = 1;
    config.buttons = &killButton;
    config.defaultButton = platform::IdOk;
    config.footer = empty ? u"OK closes this report. No holder was reported to shut down."
                          : u"OK only closes this report. Kill All Processes forcibly closes the "
                            u"applications above and unsaved work may be lost.";
    config.callback = empty ? &ReportDialogCallback : nullptr;
    config.callbackData = 0;

    // Starts as OK, so a success that writes no button reads as Close.
    int pressed = platform::IdOk;
    const platform::HResult result = platform::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    // Tested before `pressed`, because a failed call must not become Kill even with 1000 in the
    // variable.
    if (!platform::Succeeded(result)) return ReportAction::Unavailable;
    return pressed == KillButtonId ? ReportAction::Kill : ReportAction::Close;
}

}  // namespace filelock
