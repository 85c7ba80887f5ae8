// The process exit codes of the control: a host reads them, so each keeps its number.
#pragma once

#include <cstdint>

// Unscoped, so that a code is an int wherever a result record or the entry point carries one.
enum ExitCode : int32_t {
    // A normal end: the report was closed, Kill found nobody holding the file, the shutdown
    // completed, or the elevated copy was started.
    ExitSuccess = 0,
    // A failure without a more specific code (the dialog could not be shown, the elevated start
    // failed, the shutdown left holders).
    ExitFailure = 1,
    // The command line could not be read, or its arguments were rejected.
    ExitBadCommandLine = 2,
    // The user declined the elevation prompt.
    ExitElevationDeclined = 4,
    // The Restart Manager is not available.
    ExitRestartManagerUnavailable = 5,
    // The input is not an existing regular file (or no longer the file that was reported).
    ExitNotRegularFile = 6,
    // The elevated start did not complete: no handshake within the limit.
    ExitElevationIncomplete = 7,
};
