/*
 * Runs ShowReportDialog against the fake platform and checks both the configuration it hands over
 * and the action it returns. Each test, or each case of a table, starts with Reset() and then
 * scripts the button, result, notifications or environment, since the fake answers from those
 * fields during the call. Afterwards `shown` holds the recorded dialogs and `messages` what the
 * callback sent.
 */
#include "filelock/report_dialog.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fake/fake_system.h"
#include "platform/task_dialog.h"

namespace {

using filelock::ReportAction;

// The holders keep their default fields: the dialog looks only at whether the list is empty.
filelock::LockReport WithHolders(size_t count) {
    filelock::LockReport r;
    r.ok = true;
    r.exitCode = 0;
    r.holders.resize(count);
    return r;
}

// Goes with the empty reports too, as the dialog does not compare the text with the holders. The
// blanks and the line break at the end would reveal any trimming.
const std::u16string Text = u"File: x\r\n\r\n1 application(s) using this file:\r\n\r\n  kept  \r\n";

TEST(ShowReportDialog, ConfigurationWithHolders) {
    auto& system = platform::fake::Reset();
    system.taskDialog.button = filelock::KillButtonId;
    EXPECT_EQ(filelock::ShowReportDialog(WithHolders(2), Text), ReportAction::Kill);

    ASSERT_EQ(system.taskDialog.shown.size(), 1u);
    const auto& d = system.taskDialog.shown[0];
    // Plain numbers here and below also check the platform constants, which a comparison with the
    // same constant could not do.
    EXPECT_EQ(d.flags, 0x0008u);
    EXPECT_EQ(d.commonButtons, 0x0001u);
    EXPECT_EQ(d.windowTitle, u"Who Is Locking This File");
    EXPECT_EQ(d.mainIcon, 0xFFFD);
    EXPECT_EQ(d.mainInstruction, u"Review the applications holding this file");
    EXPECT_EQ(d.content, Text) << "shown unchanged";
    ASSERT_EQ(d.buttons.size(), 1u);
    EXPECT_EQ(d.buttons[0].first, 1000);
    EXPECT_EQ(d.buttons[0].second, u"Kill All Processes");
    EXPECT_EQ(d.defaultButton, 1) << "Enter presses OK";
    EXPECT_EQ(d.footer, u"OK only closes this report. Kill All Processes forcibly closes the applications "
                        u"above and unsaved work may be lost.");
    EXPECT_EQ(d.callback, nullptr);
    EXPECT_EQ(d.callbackData, 0);
    // Only the pressed button is asked for; the radio button and checkbox results are passed as
    // null.
    EXPECT_TRUE(d.buttonRequested);
    EXPECT_FALSE(d.radioRequested);
    EXPECT_FALSE(d.verificationRequested);
    EXPECT_TRUE(system.taskDialog.messages.empty()) << "the kill button stays enabled";
}

TEST(ShowReportDialog, ConfigurationWithoutHoldersDisablesKill) {
    auto& system = platform::fake::Reset();
    EXPECT_EQ(filelock::ShowReportDialog(WithHolders(0), Text), ReportAction::Close);

    ASSERT_EQ(system.taskDialog.shown.size(), 1u);
    const auto& d = system.taskDialog.shown[0];
    EXPECT_EQ(d.mainInstruction, u"No application reported");
    EXPECT_EQ(d.footer, u"OK closes this report. No holder was reported to shut down.");
    EXPECT_EQ(d.callback, &filelock::ReportDialogCallback);
    EXPECT_EQ(d.callbackData, 0);
    ASSERT_EQ(d.buttons.size(), 1u) << "the kill button is still shown";
    EXPECT_EQ(d.flags, 0x0008u);
    EXPECT_EQ(d.defaultButton, 1);

    // This message can only come from the callback, so it also shows that the callback was run.
    ASSERT_EQ(system.taskDialog.messages.size(), 1u);
    const auto& m = system.taskDialog.messages[0];
    EXPECT_EQ(m.window, system.taskDialog.window);
    // TdmEnableButton is WM_USER (1024) + 111 = 1135, and wParam carries the identifier of the
    // button to change.
    EXPECT_EQ(m.message, 1135u);
    EXPECT_EQ(m.wParam, 1000u);
    EXPECT_EQ(m.lParam, 0) << "0 disables";
}

TEST(ReportDialogCallback, DisablesKillOnCreatedOnlyAndAlwaysAnswersOk) {
    auto& system = platform::fake::Reset();
    // Six notifications, of which only TdnCreated may lead to a message; 4 and 99 are further
    // values that must be ignored. The report below has to be empty, or no callback is installed.
    system.taskDialog.notifications = {platform::TdnDialogConstructed, platform::TdnCreated,
                                       platform::TdnButtonClicked, platform::TdnDestroyed, 4, 99};
    filelock::ShowReportDialog(WithHolders(0), Text);
    ASSERT_EQ(system.taskDialog.shown.size(), 1u);
    EXPECT_EQ(system.taskDialog.shown[0].callbackResults, std::vector<platform::HResult>(6, platform::SOk));
    ASSERT_EQ(system.taskDialog.messages.size(), 1u) << "one message, for TDN_CREATED";
    EXPECT_EQ(system.taskDialog.messages[0].message, platform::TdmEnableButton);
}

TEST(ShowReportDialog, ThePressedButtonAndTheResult) {
    struct Case {
        const char* what;
        size_t holders;
        platform::HResult result;
        int button;
        // When false, the scripted button does not reach the caller's variable: 1000 is set, yet
        // `pressed` keeps its initial IdOk and the action is Close.
        bool writesButton;
        ReportAction action;
    } cases[] = {
        {"OK", 1, platform::SOk, platform::IdOk, true, ReportAction::Close},
        {"cancelled", 1, platform::SOk, platform::IdCancel, true, ReportAction::Close},
        {"kill", 1, platform::SOk, 1000, true, ReportAction::Kill},
        {"another identifier", 1, platform::SOk, 1001, true, ReportAction::Close},
        {"S_FALSE is a success", 1, platform::SFalse, 1000, true, ReportAction::Kill},
        {"nothing written: the variable's IDOK", 1, platform::SOk, 1000, false, ReportAction::Close},
        {"a failure with 1000 in the variable is never Kill", 1, platform::EFail, 1000, true,
         ReportAction::Unavailable},
        {"a failure with an empty list", 0, platform::EInvalidArg, platform::IdOk, false,
         ReportAction::Unavailable},
    };
    for (const auto& c : cases) {
        auto& system = platform::fake::Reset();
        system.taskDialog.result = c.result;
        system.taskDialog.button = c.button;
        system.taskDialog.writesButton = c.writesButton;
        EXPECT_EQ(filelock::ShowReportDialog(WithHolders(c.holders), Text), c.action) << c.what;
    }
}

// Only the exact value "1" suppresses the dialog: "1 " with a trailing blank, "0", "yes" and an
// unset variable all show it.
TEST(ShowReportDialog, SuppressedWindowsShowNothing) {
    struct Case {
        const char* value;  // null: unset
        bool shown;
    } cases[] = {{"1", false}, {nullptr, true}, {"0", true}, {"1 ", true}, {"yes", true}};
    for (const auto& c : cases) {
        auto& system = platform::fake::Reset();
        if (c.value) system.environment[u"TARVIK_TEST_NO_UI"] = std::u16string(c.value, c.value + std::strlen(c.value));
        // With Kill scripted the two paths give different actions, so a Close here can only come
        // from the early return.
        system.taskDialog.button = 1000;
        const ReportAction action = filelock::ShowReportDialog(WithHolders(3), Text);
        EXPECT_EQ(system.taskDialog.shown.size(), c.shown ? 1u : 0u) << (c.value ? c.value : "unset");
        EXPECT_EQ(action, c.shown ? ReportAction::Kill : ReportAction::Close);
    }
}

}  // namespace
