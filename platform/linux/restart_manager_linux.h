// The Linux Restart Manager's sessions, shared by its list and its shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/proc_scan.h"

namespace platform::linux_rm {

// The identities of the files registered in an active session; false: no such session.
bool RegisteredFiles(uint32_t session, std::vector<linux_proc::FileId>& files);

// The number of threads that the scan of /proc uses, from the environment variable
// CONTROL_SCAN_THREADS (a decimal number, at most MaxScanThreads; 1 scans on the calling thread
// alone). Unset, empty, 0 or not a number: 0, one per core.
inline constexpr unsigned MaxScanThreads = 256;
unsigned ScanThreadsSetting();

// The processes that hold any of the files (by identity) now, ordered by pid, in `holders`;
// answers 0, or the Windows error code of the resources that the scan ran out of (then no
// holder is given: a list that lacks some is no answer).
uint32_t CurrentHolders(const std::vector<linux_proc::FileId>& files, std::vector<linux_proc::Holder>& holders);

// The reboot reasons that a list of these holders carries: a critical process, and another
// user's process that this one may not touch. (This process is never in the list.)
uint32_t RebootReasonsOf(const std::vector<linux_proc::Holder>& holders);

}  // namespace platform::linux_rm
