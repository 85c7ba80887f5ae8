// Whether a process's memory maps one of the files: by the PROCMAP_QUERY ioctl where the kernel
// has it (6.11 and later), else from the text of /proc/PID/maps.
#pragma once

#include <string_view>
#include <vector>

#include "platform/linux/proc/parse.h"

namespace platform::linux_layer {

enum class QueryAnswer { Holds, Free, Unsupported };

// Walks the file-backed mappings of the maps file `mapsFd` by PROCMAP_QUERY: no text is made or
// parsed, and the kernel skips the anonymous ones itself. Unsupported: the text must decide.
QueryAnswer QueryMapsHold(int mapsFd, const std::vector<FileId>& files);

// The text of a maps file names one of the files.
bool MapsTextHolds(std::string_view maps, const std::vector<FileId>& files);

}  // namespace platform::linux_layer
