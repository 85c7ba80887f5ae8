// The target file on Linux: looked up within a time limit, and pinned to the device, inode and
// version that the first lookup found, so that every later step acts on that one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/proc/parse.h"

namespace platform::linux_layer {

// How long one lookup may take; a file system that does not answer by then (a stopped FUSE
// daemon, a dead network share) counts as one whose file cannot be read.
inline constexpr int FileQueryLimitMs = 3000;

// What tells a file from a later one that the file system gives the same inode number (ext4
// gives a freed number to the next new file at once): its birth time where the file system
// keeps one, else its inode generation; where it has neither, the inode alone.
struct FileVersion {
    enum class Kind : uint32_t { Unknown, BirthTime, Generation };
    Kind kind = Kind::Unknown;
    uint64_t value = 0;  // nanoseconds since 1970 for BirthTime
    bool operator==(const FileVersion& o) const { return kind == o.kind && value == o.value; }
};

struct TargetLookup {
    enum class Kind { Regular, Directory, NoFile, Changed, TimedOut };
    Kind kind = Kind::NoFile;
    FileId id;  // for Regular
    FileVersion version;    // for Regular
    bool writable = false;  // for Regular: any write bit in the mode
    int error = 0;          // for NoFile: the errno, or 0 when the path names no regular file
};

// Looks up `path` (the system's bytes) within FileQueryLimitMs; pins nothing. Only a regular file
// outside the kernel's pseudo file systems is Regular. The child that answers stays ready to look
// the same path up once more (`lookUps` in stand_in_state.h).
TargetLookup LookUpTarget(const std::string& path);

// Pins `found`, a Regular answer for `path`, where the path has no pin yet: from then on every
// step acts on that file, and what a report showed of an earlier file with its identity (its
// inode number may be the new file's) is forgotten. False, and the pin left as it is, where the
// path is pinned already. The first look-up that finds a regular file is the one that pins.
bool PinTarget(const std::string& path, const TargetLookup& found);

// Whether `found`, a Regular answer for `path`, is the file pinned to it (same identity and version).
bool CheckPinned(const std::string& path, const TargetLookup& found);

// Reaps the children of earlier lookups that gave their answer and were left to end on their
// own (waiting at most FileQueryLimitMs in all).
void ReapLookUps();

// The pids of those children that are still ending, the ended ones reaped: a scan that starts
// meanwhile passes them over, since each maps what the control maps, and they are reaped after it.
std::vector<uint32_t> LookUpsStillEnding();

// The identity to look for on behalf of `path`: its pin, with the version where asked for. A path
// that has none yet is looked up now, and pinned as the first look-up that finds a regular file
// is (PinTarget). False when the path names no regular file, or another than its pin.
bool PinnedIdentity(const std::string& path, FileId& out, FileVersion* version = nullptr);

}  // namespace platform::linux_layer
