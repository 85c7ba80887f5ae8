#include "app/controller.h"

#include <vector>

#include "app/decimal.h"
#include "app/elevation.h"
#include "app/error_reporter.h"
#include "app/exit_codes.h"
#include "cli/control_arguments.h"
#include "cli/paths.h"
#include "filelock/report_text.h"
#include "filelock/shutdown_texts.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "winproc/launch_elevated.h"

namespace {

constexpr uint32_t ElevationLimitMs = 90000;
constexpr uint32_t ModulePathBuffer = 0x8000;
// Set to the relaunching control's process id in the environment of the copy that it starts. A
// "runas" start that does not raise the copy (a standard user where the elevation prompt is
// switched off) passes it on, and the copy, still not elevated, then stops instead of relaunching
// itself without end. Only a copy whose parent has that id is one: a marker that a host's
// environment happens to carry names another process and is ignored.
constexpr char16_t RelaunchMarker[] = u"TARVIK_CONTROL_RELAUNCHED";
constexpr uint32_t ProcessIdDigits = 10;

int ProposedExitCode(int32_t code) { return code != ExitSuccess ? code : ExitFailure; }

std::u16string ModulePath() {
    std::vector<char16_t> buffer(ModulePathBuffer, u'\0');
    const uint32_t n = platform::GetModuleFileNameW(platform::NullHandle, buffer.data(), ModulePathBuffer);
    if (n < 1 || n > ModulePathBuffer - 1) return {};
    return std::u16string(buffer.data(), n);
}

int LocalRun(const ControlArguments& arguments, LockQuery& lockQuery,
             ReportPresenter& reportPresenter, KillOperation& killOperation) {
    const filelock::LockReport report = lockQuery(arguments.inputPath);
    if (!report.ok) {
        ErrorReporter(report.message, ErrorLimit);
        return ProposedExitCode(report.exitCode);
    }
    const std::u16string text = filelock::BuildReportText(report);
    switch (reportPresenter(report, text)) {
        case filelock::ReportAction::Kill:
            break;
        case filelock::ReportAction::Unavailable:
            ErrorReporter(u"the system task dialog is unavailable, so the report could not be shown "
                          u"with the kill action",
                          ErrorLimit);
            return ExitFailure;
        case filelock::ReportAction::Close:
        default:
            return ExitSuccess;
    }
    if (report.holders.empty()) return ExitSuccess;
    const filelock::KillResult result = killOperation(arguments.inputPath);
    if (!result.ok) {
        ErrorReporter(result.message, ShutdownErrorLimit);
        return ProposedExitCode(result.exitCode);
    }
    if (!IsUiSuppressed()) {
        const std::u16string summary = filelock::ShutdownSummaryText(result);
        platform::MessageBoxW(platform::NullHandle, summary.c_str(), u"Kill All Processes",
                              platform::MbIconInformation | platform::MbSetForeground);
    }
    return ExitSuccess;
}

bool IsRelaunchedCopy() {
    char16_t value[ProcessIdDigits + 1] = {};
    const uint32_t n = platform::GetEnvironmentVariableW(RelaunchMarker, value, ProcessIdDigits + 1);
    if (n == 0 || n > ProcessIdDigits) return false;
    const uint32_t parent = platform::GetParentProcessId();
    return parent != 0 && std::u16string(value, n) == Decimal(parent);
}

int ElevatedRelaunch(const ControlArguments& arguments) {
    // Set before the launch thread starts, so that no other thread reads the environment while it
    // changes. Should it fail (no memory), the relaunch goes ahead: a raised copy needs no marker.
    platform::SetEnvironmentVariableW(RelaunchMarker, Decimal(platform::GetCurrentProcessId()).c_str());
    const std::vector<std::u16string> relaunchArguments = {u"--input", arguments.inputPath,
                                                           u"--admin"};
    const WinProc::ElevationOutcome outcome =
        WinProc::LaunchElevated(ModulePath(), relaunchArguments, std::u16string(), ElevationLimitMs);
    if (!outcome.completed) {
        ErrorReporter(outcome.message, ErrorLimit);
        return ExitElevationIncomplete;
    }
    if (outcome.cancelled) {
        ErrorReporter(u"No elevated query was performed, so no report was shown and nothing was "
                      u"queried.",
                      ErrorLimit);
        return ExitElevationDeclined;
    }
    if (!outcome.started) {
        ErrorReporter(outcome.message, ErrorLimit);
        return ExitFailure;
    }
    return ExitSuccess;
}

}  // namespace

std::vector<std::u16string> CaptureCommandLine() {
    std::vector<std::u16string> entries;
    if (!platform::CommandLineToArgvW(platform::GetCommandLineW(), entries)) return {};
    return entries;
}

int ControlController(const std::vector<std::u16string>& arguments, LockQuery& lockQuery,
                      ReportPresenter& reportPresenter, KillOperation& killOperation) {
    std::u16string rejection;
    const std::optional<ControlArguments> parsed = ParseControlArguments(arguments, &rejection);
    if (!parsed) {
        ErrorReporter(rejection, ErrorLimit);
        return ExitBadCommandLine;
    }
    const std::u16string notAFile = RegularFileRejection(parsed->inputPath, FileCheck::BeforeReport);
    if (!notAFile.empty()) {
        ErrorReporter(notAFile, ErrorLimit);
        return ExitNotRegularFile;
    }
    if (parsed->admin && !IsProcessElevated()) {
        if (IsRelaunchedCopy()) {
            ErrorReporter(u"the elevated copy did not get administrator rights", ErrorLimit);
            return ExitFailure;
        }
        return ElevatedRelaunch(*parsed);
    }
    return LocalRun(*parsed, lockQuery, reportPresenter, killOperation);
}
