// What the Linux Restart Manager, and the file calls that come before it, carry from one seam
// call to the next, in one place.
//
// The Windows calls it stands in for are stateful: a session is started, files are registered
// in it, its list is asked for (maybe twice, when the first answer was ERROR_MORE_DATA), its
// holders are opened one by one and asked for their times and images, the session is shut down
// and ended. Before them the control asks for the target's full path (twice: for the size,
// then the text) and its attributes. Between those calls the stand-in keeps these, each behind
// its own lock:
//
// - `sessions`: RmStartSession adds one; RmRegisterResources fills its files (by identity, and
//   their pins) and its path; RmGetList reads them and keeps the list it answered ERROR_MORE_DATA
//   with in `pending`, which the next RmGetList takes and RmRegisterResources drops, and the
//   holders it handed out in `listed`; RmShutdown sets `shutDown` (MarkShutDown); RmEndSession
//   drops the session (and, for one that was shut down, ends the signal hold).
// - `reports`: what the report showed, for each pinned file: RmEndSession of the first session
//   that listed the file's holders (the query whose report the user sees) keeps that session's
//   `listed` (RememberReport); later lists (the shutdown's own query, its re-check) never replace
//   it, and a new pin of the same identity drops it (PinTarget, through ForgetReport). RmShutdown
//   signals none but these holders (KeepReportedHolders), and where no session listed the file
//   before, those of its own session's list.
// - `pins`: the pin of a target path, its file's identity and version. The first look-up that
//   finds a regular file pins it (PinTarget): that is the control's argument check, through
//   GetFileAttributesW, before any report. A later look-up there that finds another file
//   (CheckPinned) is Changed, and RmRegisterResources takes the pinned identity (PinnedIdentity,
//   which pins a path that no look-up has pinned yet). A pin is kept for as long as the process
//   lives: the control acts on the one file it looked at first, and reported.
// - `handles`: what the last scan read of the holders it detailed (RememberDetails, called by
//   FindAndRememberHolders, the scan of every list and shutdown), in place of what the one before
//   read, and the process handles that OpenProcess hands out (OpenRecordedProcess,
//   OpenProvenProcess) and CloseHandle forgets (ForgetProcessHandle). A handle is an entry of this
//   table, opened and closed with no system call, that refers to a holder as the scan proved it,
//   or owns the pidfd or /proc/PID directory that proves a process the scan did not detail;
//   GetProcessTimes and QueryFullProcessImageNameW answer through it (ViewProcess). An entry keeps
//   the scan it refers to, so a handle means one process until it is closed.
// - `interrupts`: the hold of the interrupting signals (HoldInterrupts), begun when a task
//   dialog's own button (Kill) closes it, or at the latest by RmShutdown before the first signal
//   to a holder, and ended (ReleaseInterrupts) by RmEndSession of a session that was shut down. A
//   signal mask is the thread's own: all are called on the thread that shows the dialog and shuts
//   down.
// - `lookUps`: the target's look-up children that outlive their answer: the one that stands
//   ready to look the path up again for the list (LookUpTarget asks it), and those that gave
//   their whole answer and were left to end on their own; the scan passes over those still
//   ending (LookUpsStillEnding), and they are reaped after it (ReapLookUps) and, at the latest,
//   when this state is destroyed at exit.
// - `fullPath`: GetFullPathNameW's last answer for the path it was asked for, kept from the call
//   that asks for the size to the one that takes the text (the pair must agree, and a physical
//   resolution that timed out must not wait a second time), then dropped.
//
// platform/linux/README.md has the same, seam call by seam call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/posix/look_up_children.h"
#include "platform/linux/posix/interrupt_hold.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/proc/process_ref.h"
#include "platform/linux/proc/scan.h"
#include "platform/linux/rm/file_identity.h"
#include "platform/linux/rm/process_handles.h"

namespace platform::linux_layer {

// A target path's file, as the first look-up found it.
struct Pin {
    FileId id;
    FileVersion version;
    bool operator==(const Pin& o) const { return id == o.id && version == o.version; }
};

// What a list hands out of one holder: its entry, and what proves its process to the shutdown.
struct ListEntry {
    ProcessProof proof;
    uint32_t applicationType = 0;
    uint32_t sessionId = 0;
    std::string appName;
    std::string serviceName;
};

// A list as a scan found it: its count and reboot reasons, and the entries of as many of its
// holders, the first, as a caller may take (the most that one asked for, and a report's
// DetailedHolders). One answered ERROR_MORE_DATA is kept for the calls that follow.
struct PendingList {
    std::vector<ListEntry> entries;
    uint32_t count = 0;
    uint32_t rebootReasons = 0;
};

struct Session {
    // The identities of the registered files, as the first look-up that found a regular file
    // pinned them: the list and the shutdown concern the file that was reported, whatever the path
    // names now.
    std::vector<FileId> files;
    std::vector<Pin> pins;  // the pins of `files`
    std::u16string path;  // the first file registered, as named: what the progress shows
    // The list that the last call answered ERROR_MORE_DATA with. The calls that follow take it
    // instead of scanning all of /proc again, until one has the room for it: a list longer than
    // the caller will ever take is read once, not on each of its attempts.
    std::optional<PendingList> pending;
    // The holders that the last RmGetList handed out; none before a list.
    std::optional<std::vector<ProcessProof>> listed;
    bool shutDown = false;  // RmShutdown was called on it
};

struct Sessions {
    std::mutex mutex;
    std::map<uint32_t, Session> byHandle;
    uint32_t next = 0;  // where the search for a free handle begins
};

struct Pins {
    std::mutex mutex;
    std::map<std::string, Pin> byPath;  // the system's bytes
};

// The process handles and what they refer to (process_handles.h).
struct ProcessHandles {
    struct Entry {
        uint64_t generation = 0;  // counts the closes of this slot
        bool open = false;
        std::shared_ptr<const RecordedScan> scan;  // a recorded process: the scan that read it,
        uint32_t record = 0;                       // and its place there
        ProcessRef process;                        // else the reference that proves it
    };
    std::mutex mutex;
    std::shared_ptr<const RecordedScan> last;  // what the last remembered scan read
    std::vector<Entry> entries;
    std::vector<uint32_t> free;  // slots of closed entries
};

// The holders that the report showed of one file.
struct Report {
    Pin file;
    std::vector<ProcessProof> holders;
};

struct Reports {
    std::mutex mutex;
    std::vector<Report> byFile;
};

struct FullPathPair {
    std::mutex mutex;
    std::optional<std::string> joined;  // the path asked for, joined to the working directory
    std::u16string full;                // the answer for it
};

struct StandInState {
    StandInState() = default;
    StandInState(const StandInState&) = delete;
    StandInState& operator=(const StandInState&) = delete;

    Sessions sessions;
    Pins pins;
    Reports reports;
    ProcessHandles handles;
    InterruptHold interrupts;
    LookUpChildren lookUps;
    FullPathPair fullPath;
};

// The one state of this process's stand-in.
StandInState& State();

}  // namespace platform::linux_layer
