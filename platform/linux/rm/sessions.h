// The Linux Restart Manager's sessions, shared by its list and its shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/stand_in_state.h"

namespace platform::linux_layer {

// The identities of the files registered in an active session; false: no such session.
bool RegisteredFiles(uint32_t session, std::vector<FileId>& files);

// The first file registered in the session, as it was named; empty for none.
std::u16string RegisteredPath(uint32_t session);

// Notes that RmShutdown was called on the session: ending it ends the hold of interrupting
// signals that the shutdown may have begun (interrupt_hold.h).
void MarkShutDown(uint32_t session);

// Keeps the holders that the last list of `session` handed out as what the report showed of each
// of its files that no report has shown yet (see stand_in_state.h).
void RememberReport(const Session& session);

// Drops what the report showed of a file with the identity of `pin`.
void ForgetReport(const Pin& pin);

// Leaves in `holders`, found now for the files of `session`, only the processes that the report
// of those files showed (where no report has shown them, the session's own list): by the identity
// that the report's scan proved, else by pid and start time. Before any list, none.
void KeepReportedHolders(uint32_t session, std::vector<Holder>& holders);

// The number of threads that the scan of /proc uses, from the environment variable
// CONTROL_SCAN_THREADS (a decimal number, at most MaxScanThreads; 1 scans on the calling thread
// alone). Unset, empty, 0 or not a number: 0, one per core.
inline constexpr unsigned MaxScanThreads = 256;
unsigned ScanThreadsSetting();

// The processes that hold any of the files (by identity) now, ordered by pid, in `holders`;
// answers 0, or the errno of what failed the scan: the resources it ran out of, or a look-up
// that could be made no other way (then no holder is given: a list that lacks some is no
// answer). For a list the scan reads names, images and identities for the first DetailedHolders
// it finds (the rest are read for those listed), which the report shows; for a shutdown, the
// identity of every holder it signals, and where an identity alone cannot prove the process
// later, the pidfd of each one too. What the scan read of those it detailed is then remembered
// for the process handles that follow (RememberDetails, in place of what the scan before read),
// and the look-ups' children that have ended are reaped (ReapLookUps).
enum class ScanFor { List, Shutdown };
int FindAndRememberHolders(const std::vector<FileId>& files, std::vector<Holder>& holders, ScanFor purpose = ScanFor::List);

// The reboot reasons that a list of these holders carries: a critical process, another user's
// process that this one may not touch, and one of this process's ancestors, which its shutdown
// never touches. (This process is never in the list.)
uint32_t RebootReasonsOf(const std::vector<Holder>& holders);

}  // namespace platform::linux_layer
