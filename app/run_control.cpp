/*
 * Takes the control from process setup to its exit code. DPI awareness and COM are set first,
 * ahead of the report dialog; then the captured command line goes to ControlController with three
 * callables for querying, reporting and shutting down. COM is released after the controller
 * returns.
 */
#include <vector>

#include "app/controller.h"
#include "app/error_reporter.h"
#include "app/exit_codes.h"
#include "filelock/lock_query.h"
#include "filelock/report_dialog.h"
#include "filelock/shutdown.h"
#include "platform/com.h"
#include "platform/ui.h"

int RunControl() {
    platform::SetProcessDpiAwarenessContext(platform::DpiAwarenessContextPerMonitorAwareV2);
    const platform::HResult com = platform::CoInitializeEx(
        nullptr, platform::CoinitApartmentThreaded | platform::CoinitDisableOle1Dde);

    const std::vector<std::u16string> arguments = CaptureCommandLine();
    // Remains the result when the command line cannot be read.
    int exitCode = ExitBadCommandLine;
    if (arguments.empty()) {
        ErrorReporter(u"cannot read the command line", ErrorLimit);
    } else {
        LockQuery lockQuery = [](const std::u16string& path) { return filelock::QueryLocks(path); };
        ReportPresenter reportPresenter = [](const filelock::LockReport& report,
                                             const std::u16string& text) {
            return filelock::ShowReportDialog(report, text);
        };
        KillOperation killOperation = [](const std::u16string& path) {
            return filelock::ShutdownHolders(path);
        };
        exitCode = ControlController(arguments, lockQuery, reportPresenter, killOperation);
    }

    // SFalse means COM was already initialised on this thread; like SOk it has to be balanced,
    // while a failed call must not be.
    if (com == platform::SOk || com == platform::SFalse) platform::CoUninitialize();
    return exitCode;
}
