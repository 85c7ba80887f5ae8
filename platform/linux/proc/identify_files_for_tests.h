// The identities of files that the tests make themselves, by a plain stat: their files are
// local, so the blocking walk that the product avoids (it reads the kernel's cache, never a
// mount that may not answer) does no harm here.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/linux/proc/scan.h"

namespace platform::linux_layer {

// The identities of `paths` that exist, each once (a path that cannot be stat'ed is held by nobody).
inline std::vector<FileId> IdentifyFiles(const std::vector<std::string>& paths) {
    std::vector<FileId> ids;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !Contains(ids, IdOf(st.st_dev, st.st_ino)))
            ids.push_back(IdOf(st.st_dev, st.st_ino));
    }
    return ids;
}

}  // namespace platform::linux_layer
