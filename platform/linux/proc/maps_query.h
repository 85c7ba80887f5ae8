// Whether a process's memory maps one of the files: by the PROCMAP_QUERY ioctl where the kernel
// has it (6.11 and later), else from the text of /proc/PID/maps.
#pragma once

#include <string_view>
#include <vector>

#include "platform/linux/proc/parse.h"

namespace platform::linux_layer {

class Place;

enum class QueryAnswer { Holds, Free, Unsupported };

// A mapping is one of the files when it shows its device and inode. File systems such as btrfs
// and overlayfs show a mapping by another device (the one underneath): one with a file's inode
// there is decided by what it maps, never by its name in this process's mount namespace (where the
// same name may be another file): through /proc/PID/map_files where the kernel lets us follow it (it needs CAP_CHECKPOINT_RESTORE), which also finds
// a mapping whose name was removed; where the file system refuses us the file's attributes, by
// the device it still names when nothing else is asked for (FUSE answers so); else, with
// `byName`, through the name in the process's own view of the file system (/proc/PID/root); else
// it is not one of them. A privileged scan never walks a name: the owner of the process chooses
// what it leads to (an absolute link in it is resolved in our own root), and may lead it to a
// mount that never answers. `place` is where the process's entries are.

// Walks the file-backed mappings of the maps file `mapsFd` by PROCMAP_QUERY: no text is made or
// parsed, and the kernel skips the anonymous ones itself. Unsupported: the text must decide.
QueryAnswer QueryMapsHold(Place& place, int mapsFd, const std::vector<FileId>& files, bool byName);

// The text of the process's maps file holds one of the files.
bool MapsTextHolds(Place& place, std::string_view maps, const std::vector<FileId>& files, bool byName);

}  // namespace platform::linux_layer
