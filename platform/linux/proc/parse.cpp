// Linux: the text formats of /proc (stat, maps, cmdline, cgroup, exe, fdinfo).
#include "platform/linux/proc/parse.h"

#include <sys/sysmacros.h>

#include <algorithm>

#include "platform/linux/posix/numbers.h"

namespace platform::linux_layer {
namespace {

// One second is 10,000,000 FILETIME units, since a unit is 100 ns.
constexpr uint64_t FileTimeTicksPerSecond = 10000000;
constexpr uint64_t UnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01


// Takes an optional "-" and then the digits off the front of `text`. The sign is gone from `text`
// even when the number after it is refused. A magnitude above INT64_MAX is refused, so the
// negation cannot overflow; INT64_MIN itself is therefore refused too.
bool TakeSigned(std::string_view& text, int64_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    if (!TakeNumber(text, 10, magnitude) || magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

void SkipSpaces(std::string_view& text) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
}

// The next space-separated field.
std::string_view TakeField(std::string_view& text) {
    SkipSpaces(text);
    // The field ends before a newline, which is left in `text`. An empty result thus means that
    // the line or the text has no more fields, and callers test for that to detect a missing one.
    size_t n = 0;
    while (n < text.size() && text[n] != ' ' && text[n] != '\t' && text[n] != '\n') ++n;
    const std::string_view field = text.substr(0, n);
    text.remove_prefix(n);
    return field;
}

// What follows `key` on the first line of `text` that starts with it.
bool RestOfLine(std::string_view text, std::string_view key, std::string_view& rest) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // The key is compared at the start of a line only, so "Pid:" does not match inside
        // "NSpid:". A line shorter than the key gives a shorter substr and simply differs.
        if (line.substr(0, key.size()) == key) {
            rest = line.substr(key.size());
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    // The size test must come first: without it the subtraction would wrap for an `s` shorter than
    // the tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

FileId IdOf(uint64_t device, uint64_t inode) {
    // Splits the packed device number of a stat result, so that it compares equal to the separate
    // MAJ and MIN that the maps text shows.
    return {static_cast<uint32_t>(major(device)), static_cast<uint32_t>(minor(device)), inode};
}

bool Contains(const std::vector<FileId>& files, const FileId& id) {
    return std::find(files.begin(), files.end(), id) != files.end();
}

bool ParseStat(std::string_view text, ProcStat& out) {
    // The first "(" and the last ")" enclose the name, whatever it holds: "77 (a) b (c)) R 1"
    // gives "a) b (c)", and the fields go on at "R".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    // Fields from 3 on, each read once, in one pass: a scan reads this for every holder.
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    ProcStat stat;
    // All fields up to 22 must be present and, after the state, numeric, even those that are not
    // kept. A newline ends a field but is not skipped as a space, so a line that stops early
    // leaves an empty field and fails here.
    for (int field = 3; field <= 22; ++field) {
        while (p < end && isSpace(*p)) ++p;
        const char* const start = p;
        while (p < end && !isSpace(*p) && *p != '\n') ++p;
        if (p == start) return false;
        if (field == 3) {
            stat.state = *start;
            continue;
        }
        const char* digit = start;
        const bool negative = *digit == '-';
        if (negative) ++digit;
        if (digit == p) return false;
        uint64_t magnitude = 0;
        for (; digit < p; ++digit) {
            // A character below "0" wraps to a large unsigned value, so the one test `d > 9`
            // refuses everything that is not a digit.
            const unsigned d = static_cast<unsigned char>(*digit) - '0';
            // Tests magnitude * 10 + d against INT64_MAX before computing it. With magnitude
            // 922337203685477580 a next digit of 7 still fits, being exactly INT64_MAX, while 8 is
            // refused.
            if (d > 9 || magnitude > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
            magnitude = magnitude * 10 + d;
        }
        const int64_t n = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        switch (field) {
            case 6: stat.session = static_cast<int32_t>(n); break;
            case 7: stat.ttyNr = static_cast<int32_t>(n); break;
            case 9: stat.flags = static_cast<uint32_t>(n); break;
            case 14: stat.userTicks = static_cast<uint64_t>(n); break;
            case 15: stat.kernelTicks = static_cast<uint64_t>(n); break;
            case 20: stat.threads = n; break;
            case 22: stat.startTicks = static_cast<uint64_t>(n); break;
            default: break;
        }
    }
    // The name is copied, so the result does not depend on `text`. `out` is assigned only now, and
    // keeps its old value whenever the parse fails.
    stat.comm.assign(text.data() + open + 1, close - open - 1);
    out = std::move(stat);
    return true;
}

bool ParseBootTime(std::string_view procStat, uint64_t& seconds) {
    std::string_view line;
    if (!RestOfLine(procStat, "btime ", line)) return false;
    SkipSpaces(line);
    return TakeNumber(line, 10, seconds);
}

uint64_t TicksToFileTime(uint64_t ticks, uint64_t ticksPerSecond) {
    // A tick rate of zero gives a duration of zero instead of a division by zero.
    if (ticksPerSecond == 0) return 0;
    // Whole seconds and the remainder are scaled apart, because ticks * 10,000,000 would overflow
    // 64 bits from about 1.8e12 ticks on. For 250 ticks at 100 per second: 2 * 10,000,000 + 50 *
    // 10,000,000 / 100 = 25,000,000.
    return ticks / ticksPerSecond * FileTimeTicksPerSecond +
           ticks % ticksPerSecond * FileTimeTicksPerSecond / ticksPerSecond;
}

uint64_t StartFileTime(uint64_t bootSeconds, uint64_t startTicks, uint64_t ticksPerSecond) {
    // The epoch shift is added in seconds, before scaling. Boot second 0 with no ticks gives
    // 11644473600 * 10,000,000 = 116444736000000000, which is 1970 as a FILETIME.
    return (bootSeconds + UnixEpochSeconds) * FileTimeTicksPerSecond +
           TicksToFileTime(startTicks, ticksPerSecond);
}

bool ParseMapsLine(std::string_view line, MapsLine& out) {
    std::string_view rest = line;
    std::string_view range = TakeField(rest);
    uint64_t start = 0, end = 0;
    // Each number is taken off the front of its field, and what is left must be exactly the
    // separator or nothing. So "5a" as an inode fails instead of being read as 5.
    if (!TakeNumber(range, 16, start) || range.empty() || range[0] != '-') return false;
    range.remove_prefix(1);
    if (!TakeNumber(range, 16, end) || !range.empty()) return false;
    // The permissions and the offset need only be there. The two calls take one field each, left
    // to right.
    if (TakeField(rest).empty() || TakeField(rest).empty()) return false;
    std::string_view device = TakeField(rest);
    uint64_t major = 0, minor = 0, inode = 0;
    if (!TakeNumber(device, 16, major) || device.empty() || device[0] != ':') return false;
    device.remove_prefix(1);
    if (!TakeNumber(device, 16, minor) || !device.empty()) return false;
    std::string_view inodeText = TakeField(rest);
    if (!TakeNumber(inodeText, 10, inode) || !inodeText.empty()) return false;
    if (major > UINT32_MAX || minor > UINT32_MAX) return false;
    // The path is the whole remainder and not a field, so spaces inside it and a " (deleted)"
    // suffix stay. It is a view into `line` and lives no longer than that text. `out` is written
    // only from here on, once nothing can fail.
    SkipSpaces(rest);
    out.start = start;
    out.end = end;
    out.file = {static_cast<uint32_t>(major), static_cast<uint32_t>(minor), inode};
    out.path = rest;
    return true;
}

std::string AppNameFromCmdline(std::string_view cmdline, std::string_view comm) {
    // Entries end with a NUL; without one, the whole text is the first entry.
    const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) return std::string(comm);
    const size_t slash = first.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? first : first.substr(slash + 1);
    // An entry that ends in "/" has an empty base name, so "/weird/" is returned whole.
    return std::string(base.empty() ? first : base);
}

std::string ServiceUnitFromCgroup(std::string_view cgroup) {
    // The unified hierarchy ("0::/...") where there is one, else systemd's own v1 hierarchy.
    std::string_view unified, named;
    bool haveUnified = false, haveNamed = false;
    size_t start = 0;
    while (start < cgroup.size()) {
        size_t end = cgroup.find('\n', start);
        if (end == std::string_view::npos) end = cgroup.size();
        const std::string_view line = cgroup.substr(start, end - start);
        const size_t c1 = line.find(':');
        // A line reads "id:controllers:path". Only the first two colons split it, so a path may
        // hold colons of its own.
        const size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 != std::string_view::npos) {
            const std::string_view id = line.substr(0, c1), controllers = line.substr(c1 + 1, c2 - c1 - 1);
            if (id == "0" && controllers.empty()) {
                unified = line.substr(c2 + 1);
                haveUnified = true;
            } else if (controllers == "name=systemd") {
                named = line.substr(c2 + 1);
                haveNamed = true;
            }
        }
        start = end + 1;
    }
    // A unified line wins by being there, even when its path leads to no service; the named
    // hierarchy is then not consulted.
    const std::string_view path = haveUnified ? unified : (haveNamed ? named : std::string_view());
    // The innermost component that is a unit (".service", ".scope", ".slice") decides.
    size_t end = path.size();
    // Walks the components from the last to the first. For
    // "/system.slice/postgresql.service/payload", "payload" is no unit and is passed over, then
    // "postgresql.service" is returned. A slash at position 0 sets `end` to 0 and ends the walk.
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view part = path.substr(begin, end - begin);
        // ".service" is 8 characters long, so a component that is nothing but the suffix does not
        // count.
        if (EndsWith(part, ".service") && part.size() > 8) return std::string(part);
        // A scope or slice met first ends the search: a service further out, such as the user's
        // manager, is not the unit of this process.
        if (EndsWith(part, ".scope") || EndsWith(part, ".slice")) return {};
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    return {};
}

bool EndsDeleted(std::string_view path) { return EndsWith(path, DeletedSuffix); }

std::string ImagePathFromExeLink(std::string_view link, bool textNamesTheImage) {
    // One suffix at most is removed, so a file whose own name ended that way keeps its own.
    if (!textNamesTheImage && EndsDeleted(link)) link.remove_suffix(DeletedSuffix.size());
    return std::string(link);
}

FdinfoFile ParseFdinfoFile(std::string_view fdinfo) {
    FdinfoFile out;
    std::string_view value;
    if (RestOfLine(fdinfo, "ino:", value)) {
        SkipSpaces(value);
        out.inodeKnown = TakeNumber(value, 10, out.inode);
    }
    if (RestOfLine(fdinfo, "mnt_id:", value)) {
        SkipSpaces(value);
        out.mountKnown = TakeNumber(value, 10, out.mountId);
    }
    return out;
}

bool FindMount(std::string_view mountinfo, uint64_t mountId, MountEntry& out) {
    size_t start = 0;
    while (start < mountinfo.size()) {
        size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        std::string_view line = mountinfo.substr(start, end - start);
        // Advanced before the line is parsed, so that `continue` below goes on to the next line.
        start = end + 1;
        std::string_view id = TakeField(line);
        uint64_t number = 0;
        // The id field must be used up entirely and be equal as a number; a line whose id does not
        // parse is skipped.
        if (!TakeNumber(id, 10, number) || !id.empty() || number != mountId) continue;
        TakeField(line);  // the parent's id
        std::string_view device = TakeField(line);
        uint64_t high = 0, low = 0;
        // Decimal here, unlike the hex of the maps: 254:0 in mountinfo is fe:00 there. Once the id
        // has matched, a malformed device answers false and no later line is tried.
        if (!TakeNumber(device, 10, high) || device.empty() || device[0] != ':') return false;
        device.remove_prefix(1);
        if (!TakeNumber(device, 10, low) || !device.empty() || high > UINT32_MAX || low > UINT32_MAX) return false;
        // The optional fields end with a lone "-"; the type follows it.
        for (std::string_view field = TakeField(line); !field.empty(); field = TakeField(line)) {
            if (field != "-") continue;
            // The type is a view into `mountinfo`, so the caller must keep that text while it uses
            // the entry.
            out = {static_cast<uint32_t>(high), static_cast<uint32_t>(low), TakeField(line)};
            return !out.type.empty();
        }
        return false;
    }
    return false;
}

bool ParseThreadGroup(std::string_view status, uint32_t& group) {
    std::string_view line;
    if (!RestOfLine(status, "Tgid:", line)) return false;
    SkipSpaces(line);
    uint64_t value = 0;
    // Zero is refused along with values that do not fit 32 bits, so a true answer comes with a
    // nonzero pid.
    if (!TakeNumber(line, 10, value) || value == 0 || value > UINT32_MAX) return false;
    group = static_cast<uint32_t>(value);
    return true;
}

int64_t PidFromFdinfo(std::string_view fdinfo) {
    std::string_view line;
    if (!RestOfLine(fdinfo, "Pid:", line)) return -1;
    SkipSpaces(line);
    int64_t pid = 0;
    // The line can also hold -1 for a reaped process or 0 for one outside this pid namespace; both
    // become -1. The sign has to be parsed for that, hence TakeSigned.
    if (!TakeSigned(line, pid) || pid <= 0) return -1;
    return pid;
}

}  // namespace platform::linux_layer
