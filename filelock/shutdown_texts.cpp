#include "filelock/shutdown_texts.h"

#include "app/decimal.h"
#include "platform/restart_manager.h"

namespace filelock {
namespace {

// Where the holders that stay include one of the control's own ancestors (the Linux stand-in
// says so, and never shuts them down), that is a cause which no rights change: it is said first,
// and the advice on rights follows only where another reason stays too.
std::u16string Advice(bool elevated, uint32_t rebootReasons) {
    const std::u16string rights =
        elevated ? u"Critical or protected processes cannot be stopped by the Restart Manager even "
                   u"with administrator rights."
                 : u"Processes owned by another user or by the system need --admin; run the "
                   u"control again with that argument to retry.";
    if (!(rebootReasons & platform::RmRebootReasonCallerAncestor)) return rights;
    const std::u16string ancestor =
        u"A process that started the control, such as its shell, holds the file and is never "
        u"closed by it; close the file there and run the control again to retry.";
    return rebootReasons == platform::RmRebootReasonCallerAncestor ? ancestor : ancestor + u" " + rights;
}

}  // namespace

std::u16string ShutdownFailureText(uint32_t code, bool elevated, const KillResult& result,
                                   uint32_t rebootReasons) {
    const std::u16string c = Decimal(code);
    if (code == platform::ErrorFailNoActionReboot) {
        const std::u16string restart =
            u"no applications were shut down because a critical process, service, or "
            u"other-session holder requires a system restart (error " + c;
        if (elevated) return restart + u"), even with administrator rights.";
        if (rebootReasons == platform::RmRebootReasonPermissionDenied)
            return u"no applications were shut down because a holder requires administrator rights "
                   u"(error " + c + u"). Run the control again with --admin to retry.";
        return restart + u").";
    }
    if (code == platform::ErrorFailShutdown && result.remainingChecked) {
        const std::u16string closed = Decimal(result.closedCount);
        if (result.remainingCount == 0 && result.closedCount == 0)
            return u"the Restart Manager reported a shutdown error (error " + c +
                   u"), though no holders remain.";
        if (result.remainingCount == 0)
            return closed + u" application(s) were closed, and no holders remain, though the "
                            u"Restart Manager reported a shutdown error (error " + c + u").";
        if (result.closedCount != 0)
            return closed + u" application(s) were closed, but " + Decimal(result.remainingCount) +
                   u" remaining holder(s) could not be shut down (error " + c + u"). " +
                   Advice(elevated, rebootReasons);
    }
    return u"the applications could not be shut down (error " + c + u"). " + Advice(elevated, rebootReasons);
}

std::u16string ShutdownSummaryText(const KillResult& result) {
    if (!result.ok) return result.message;
    std::u16string text;
    if (result.remainingChecked) {
        text = Decimal(result.closedCount) + u" application(s) were closed.\r\n";
        // Left out at zero, so a complete success reads without a line about remaining holders.
        if (result.remainingCount != 0)
            text += Decimal(result.remainingCount) + u" holder(s) still remain on this file.\r\n";
    } else {
        // The counts are unknown here; printing their zeros would claim that nothing was closed.
        text = u"The shutdown was requested, but the remaining holders could not be checked "
               u"afterwards.\r\n";
    }
    return text + u"Critical system processes and protected processes may remain because the "
                  u"Restart Manager cannot stop them.\r\n"
                  u"Services may be restarted automatically by the system. Check the file again "
                  u"before retrying.";
}

}  // namespace filelock
