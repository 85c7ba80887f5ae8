/*
 * Starts a program through the shell's "runas" verb on a separate thread and reports how the shell
 * answered. LaunchElevated hands that thread a request, then waits on an event; LaunchThreadBody
 * makes the shell call, fills in the outcome and signals. Both sides co-own the outcome and the
 * event, so the thread can outlive a caller that stopped waiting.
 */
#include "winproc/launch_elevated.h"

#include <memory>
#include <thread>

#include "app/decimal.h"
#include "platform/com.h"
#include "platform/common/command_line_split.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/shell.h"
#include "platform/sync.h"

namespace WinProc {
namespace {

struct LaunchRequest {
    std::shared_ptr<ElevationOutcome> outcome;
    platform::SharedHandle event;  // shared with the waiting thread; the last owner closes it
    std::u16string executable;
    std::vector<std::u16string> arguments;
    std::u16string workingDirectory;
};

void LaunchThreadBody(std::unique_ptr<LaunchRequest> request) {
    const platform::HResult com = platform::CoInitializeEx(
        nullptr, platform::CoinitApartmentThreaded | platform::CoinitDisableOle1Dde);
    // Kept in a local because info.parameters points into it until the shell call returns.
    const std::u16string parameters = JoinArguments(request->arguments);

    platform::ShellExecuteInfo info;
    // With NoAsync the call finishes its work before returning, which this thread needs as it ends
    // soon afterwards. FlagNoUi leaves errors to be reported through the outcome.
    info.mask = platform::SeeMaskNoCloseProcess | platform::SeeMaskNoAsync | platform::SeeMaskFlagNoUi;
    info.verb = u"runas";
    info.file = request->executable.c_str();
    info.parameters = parameters.empty() ? nullptr : parameters.c_str();
    info.directory = request->workingDirectory.empty() ? nullptr : request->workingDirectory.c_str();
    info.show = platform::SwShowNormal;
    platform::SetLastError(0);

    ElevationOutcome& outcome = *request->outcome;
    if (platform::ShellExecuteExW(&info)) {
        outcome.started = true;
        platform::UniqueHandle process(info.process);  // closed at once; the copy is not waited for
    } else {
        // Read first, before another call can overwrite the thread's last error.
        const uint32_t error = platform::GetLastError();
        outcome.cancelled = error == platform::ErrorCancelled;
        outcome.message = outcome.cancelled ? u"elevation was cancelled"
                                            : u"cannot start elevated process: " + Decimal(error);
    }
    outcome.completed = true;
    // Signalled only once the outcome is complete, since the waiter returns a copy of it.
    platform::SetEvent(request->event.get());
    // A failed initialization must not be balanced by CoUninitialize; S_FALSE counts as success
    // and must be.
    if (platform::Succeeded(com)) platform::CoUninitialize();
}

}  // namespace

ElevationOutcome LaunchElevated(const std::u16string& executable,
                                const std::vector<std::u16string>& arguments,
                                const std::u16string& workingDirectory, uint32_t limitMs) {
    auto outcome = std::make_shared<ElevationOutcome>();
    const platform::Handle raw = platform::CreateEventW(true, false);
    if (raw == platform::NullHandle) {
        outcome->message = u"cannot create the elevation handshake";
        return *outcome;
    }
    const platform::SharedHandle event(raw);

    auto request = std::make_unique<LaunchRequest>(
        LaunchRequest{outcome, event, executable, arguments, workingDirectory});
    std::thread launch(LaunchThreadBody, std::move(request));

    if (platform::WaitForSingleObject(raw, limitMs) == platform::WaitObject0) {
        launch.join();
        return *outcome;
    }
    // Joining here would block past the limit. The thread may still write the shared outcome, so a
    // separate one is returned.
    launch.detach();
    ElevationOutcome timedOut;
    // Whole seconds, rounded down: 1999 ms reads as 1 s.
    timedOut.message = u"elevation request did not complete within " + Decimal(limitMs / 1000) + u" s";
    return timedOut;
}

std::u16string JoinArguments(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += u' ';
        out += QuoteArgument(arguments[i]);
    }
    return out;
}

std::u16string QuoteArgument(const std::u16string& argument) {
    return QuoteCommandLineArgument(argument);
}

}  // namespace WinProc
