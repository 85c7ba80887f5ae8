// The target file on Linux: looked up within a time limit, and pinned to the device and inode
// that the first lookup found, so that every later step acts on that one file.
#pragma once

#include <string>

#include "platform/linux/proc_parse.h"

namespace platform::linux_files {

// How long one lookup may take; a file system that does not answer by then (a stopped FUSE
// daemon, a dead network share) counts as one whose file cannot be read.
inline constexpr int FileQueryLimitMs = 3000;

struct TargetLookup {
    enum class Kind { Regular, Directory, NoFile, Changed, TimedOut };
    Kind kind = Kind::NoFile;
    linux_proc::FileId id;  // for Regular
    bool writable = false;  // for Regular: any write bit in the mode
    int error = 0;          // for NoFile: the errno, or 0 when the path names no regular file
};

// Looks up `path` (the system's bytes) within FileQueryLimitMs. Only a regular file outside
// the kernel's pseudo file systems is Regular; the first Regular answer for a path pins its
// identity, and a later one that finds another identity is Changed.
TargetLookup LookUpTarget(const std::string& path);

// The identity to look for on behalf of `path`: the pinned one, else what a lookup finds now
// (which pins it). False when the path names no regular file.
bool TargetIdentity(const std::string& path, linux_proc::FileId& out);

}  // namespace platform::linux_files
