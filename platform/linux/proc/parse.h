// The text of /proc, parsed apart from reading it: every function here takes the text (or the
// bytes) and touches no file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_layer {

// A file as the kernel knows it: device (major and minor kept apart, as /proc/PID/maps shows
// them) and inode. Hard links and a deleted-but-open file share it.
struct FileId {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint64_t inode = 0;
    bool operator==(const FileId& o) const { return major == o.major && minor == o.minor && inode == o.inode; }
};

// FileId of a stat result's device and inode.
FileId IdOf(uint64_t device, uint64_t inode);

bool Contains(const std::vector<FileId>& files, const FileId& id);

// The fields of /proc/PID/stat that the scan uses (field numbers as in proc(5)).
struct ProcStat {
    std::string comm;         // 2, without the parentheses
    char state = '?';         // 3
    int32_t session = 0;      // 6
    int32_t ttyNr = 0;        // 7
    uint32_t flags = 0;       // 9
    uint64_t userTicks = 0;   // 14
    uint64_t kernelTicks = 0; // 15
    int64_t threads = 0;      // 20
    uint64_t startTicks = 0;  // 22, clock ticks after boot
};

inline constexpr uint32_t PfExiting = 0x00000004;
inline constexpr uint32_t PfKthread = 0x00200000;

// The name may hold spaces and parentheses: the fields start after the last ")".
bool ParseStat(std::string_view text, ProcStat& out);

// The "btime" line of /proc/stat: the boot time in seconds since 1970.
bool ParseBootTime(std::string_view procStat, uint64_t& seconds);

// A FILETIME value (100 ns since 1601-01-01 UTC) for a start `startTicks` after boot.
uint64_t StartFileTime(uint64_t bootSeconds, uint64_t startTicks, uint64_t ticksPerSecond);

// Clock ticks as a FILETIME duration.
uint64_t TicksToFileTime(uint64_t ticks, uint64_t ticksPerSecond);

// One line of /proc/PID/maps: "start-end perms offset MAJ:MIN inode   path", numbers in hex
// but the inode in decimal. The path (possibly empty) is what follows the inode's spaces.
struct MapsLine {
    uint64_t start = 0;
    uint64_t end = 0;
    FileId file;
    std::string_view path;
};
bool ParseMapsLine(std::string_view line, MapsLine& out);

// Calls `match` for every line that names one of `files` by inode (the device may still
// differ: some file systems report mappings by their underlying device) and stops at the
// first true answer. Lines that do not parse are skipped.
template <class Match>
bool AnyMapsLine(std::string_view maps, const std::vector<FileId>& files, Match match);

// The application name: the base name of the command line's first entry, or the comm name
// when the command line is empty (kernel threads, zombies).
std::string AppNameFromCmdline(std::string_view cmdline, std::string_view comm);

// The systemd service unit that /proc/PID/cgroup places the process in ("ssh.service"), or
// empty: the innermost unit of the path decides, so an application scope inside a user's
// manager (user@1000.service/app.slice/x.scope) is no service.
std::string ServiceUnitFromCgroup(std::string_view cgroup);

// What the kernel appends to the name of a file whose name is gone, in the links and the maps
// of /proc; a file's own name may end so too.
inline constexpr std::string_view DeletedSuffix = " (deleted)";
bool EndsDeleted(std::string_view path);

// The image path from the text of /proc/PID/exe. The kernel appends " (deleted)" to an image
// whose name is gone; that suffix is dropped, unless `textNamesTheImage` (the text as it
// stands is the running file, whose name merely ends that way).
std::string ImagePathFromExeLink(std::string_view link, bool textNamesTheImage);

// What /proc/PID/fdinfo/N says of a descriptor without asking its file system: the inode number
// ("ino:", Linux 5.14 and later) and the mount ("mnt_id:"); each false when the line is missing.
struct FdinfoFile {
    bool inodeKnown = false;
    uint64_t inode = 0;
    bool mountKnown = false;
    uint64_t mountId = 0;
};
FdinfoFile ParseFdinfoFile(std::string_view fdinfo);

// The mount `mountId` in the text of a /proc/PID/mountinfo: its device ("MAJ:MIN", the third
// field) and its file system's type (the first field after " - "). False when it is not listed.
struct MountEntry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string_view type;
};
bool FindMount(std::string_view mountinfo, uint64_t mountId, MountEntry& out);

// The "Tgid:" line of a /proc/PID/status: the process that the thread belongs to.
bool ParseThreadGroup(std::string_view status, uint32_t& group);

// The "Pid:" line of a pidfd's /proc/self/fdinfo entry; -1 when the process is gone or the
// line is missing.
int64_t PidFromFdinfo(std::string_view fdinfo);

// ------------------------------------------------------------------------------------------

template <class Match>
bool AnyMapsLine(std::string_view maps, const std::vector<FileId>& files, Match match) {
    size_t start = 0;
    while (start < maps.size()) {
        size_t end = maps.find('\n', start);
        if (end == std::string_view::npos) end = maps.size();
        MapsLine line;
        if (ParseMapsLine(maps.substr(start, end - start), line) && line.file.inode != 0) {
            for (const FileId& f : files)
                if (f.inode == line.file.inode && match(line, f == line.file)) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace platform::linux_layer
