// Linux: the errno of a failed call as the Windows error code the seam answers with.
#include "platform/linux/posix/windows_error.h"

#include <cerrno>

#include "platform/errors.h"

namespace platform::linux_layer {

// Translates errno values into the seam's Windows codes by two fixed tables that keep no state.
// The second one serves the process scan: it settles the few values that need another answer there
// and passes the rest on to the first.
uint32_t WindowsErrorOf(int error) {
    switch (error) {
        case ENOENT: return ErrorFileNotFound;
        case ENOTDIR: return ErrorPathNotFound;
        case EACCES:
        case EPERM: return ErrorAccessDenied;
        case ENOMEM:
        case EAGAIN:
        case EMFILE:
        case ENFILE: return ErrorNotEnoughMemory;
        case ETXTBSY: return ErrorSharingViolation;
        case E2BIG:
        case EINVAL: return ErrorInvalidParameter;
        case ENOEXEC: return ErrorBadExeFormat;
        case ENAMETOOLONG: return ErrorFilenameExcedRange;
        case ELOOP: return ErrorCantResolveFilename;
        default: return ErrorGenFailure;
    }
}

uint32_t ScanFailureError(int failure) {
    switch (failure) {
        // Needed because WindowsErrorOf has no case for 0 and would answer ErrorGenFailure.
        case 0: return ErrorSuccess;
        case ENOMEM: return ErrorNotEnoughMemory;
        // WindowsErrorOf reports these two as ErrorNotEnoughMemory, so they must be caught before
        // the default passes them on.
        case EMFILE:
        case ENFILE: return ErrorTooManyOpenFiles;
        default: return WindowsErrorOf(failure);
    }
}

}  // namespace platform::linux_layer
