// What the unit tests of the fake set up again and again: a file and a directory in a fresh
// system, and one Restart Manager list entry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fake/fake_system.h"
#include "platform/files.h"
#include "platform/restart_manager.h"

namespace platform::fake {

#ifdef _WIN32
inline const std::u16string File = u"C:\\work\\f.txt";
inline const std::u16string Dir = u"C:\\work\\dir";
#else
inline const std::u16string File = u"/work/f.txt";
inline const std::u16string Dir = u"/work/dir";
#endif

// A fresh system in which File is a normal file and Dir a directory.
inline System& FreshSystem() {
    System& system = Reset();
    system.files[File] = FileAttributeNormal;
    system.files[Dir] = FileAttributeDirectory;
    return system;
}

// One entry of RmGetList's answer.
inline RmProcessInfo Entry(uint32_t pid, const std::u16string& name = u"app",
                           uint32_t type = RmUnknownApp, uint64_t startTime = 0) {
    RmProcessInfo e;
    e.process.processId = pid;
    e.process.processStartTime = {static_cast<uint32_t>(startTime), static_cast<uint32_t>(startTime >> 32)};
    name.copy(e.appName, CchRmMaxAppName);
    e.applicationType = type;
    return e;
}

}  // namespace platform::fake
