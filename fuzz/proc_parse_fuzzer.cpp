// The parsers of /proc text on random text: never a crash, and what they answer is made of the
// text they were given. Two modes write a stat line and a maps line from random fields the way
// the kernel does (a command name may hold spaces and parentheses, a path spaces) and read them
// back.
//
// Input: the mode first, then the text (or the fields) from FuzzedDataProvider.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/linux/proc/parse.h"

namespace {

using namespace platform::linux_layer;

std::string ShowBytes(std::string_view text) {
    std::string out = "\"";
    char hex[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void RandomText(int mode, FuzzedDataProvider& data) {
    const std::string text = data.ConsumeRemainingBytesAsString();
    const std::string shown = ShowBytes(text);
    switch (mode) {
        case 0: {
            ProcStat stat;
            if (ParseStat(text, stat)) {
                // The name is what stands between the first "(" and the last ")".
                const size_t open = text.find('('), close = text.rfind(')');
                FUZZ_CHECK(stat.comm == text.substr(open + 1, close - open - 1), shown);
            }
            break;
        }
        case 1: {
            MapsLine line;
            if (ParseMapsLine(text, line)) {
                FUZZ_CHECK(EndsWith(text, line.path), "path not the line's end: " + shown);
                FUZZ_CHECK(line.path.empty() || (line.path[0] != ' ' && line.path[0] != '\t'), shown);
            }
            // The scan over many lines calls back only for the inodes it was given.
            const std::vector<FileId> files{{8, 1, 42}, {0, 0, 7}};
            AnyMapsLine(text, files, [&](const MapsLine& l, bool sameDevice) {
                FUZZ_CHECK(l.file.inode == 42 || l.file.inode == 7, shown);
                FUZZ_CHECK(sameDevice == Contains(files, l.file), shown);
                return false;
            });
            break;
        }
        case 2: {
            const size_t cut = text.find('\x01');
            const std::string_view cmdline = std::string_view(text).substr(0, cut);
            const std::string_view comm = cut == std::string::npos ? std::string_view() : std::string_view(text).substr(cut + 1);
            const std::string name = AppNameFromCmdline(cmdline, comm);
            const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
            if (first.empty()) FUZZ_CHECK(name == comm, shown);
            else FUZZ_CHECK(!name.empty() && EndsWith(first, name), shown);
            break;
        }
        case 3: {
            const std::string unit = ServiceUnitFromCgroup(text);
            if (!unit.empty()) {
                FUZZ_CHECK(EndsWith(unit, ".service") && unit.size() > 8, ShowBytes(unit));
                FUZZ_CHECK(unit.find_first_of("/\n") == std::string::npos, ShowBytes(unit));
                FUZZ_CHECK(text.find(unit) != std::string::npos, ShowBytes(unit));
            }
            break;
        }
        case 4: {
            for (bool names : {false, true}) {
                const std::string image = ImagePathFromExeLink(text, names);
                FUZZ_CHECK(image == text || (!names && image + " (deleted)" == text), shown);
            }
            uint64_t seconds = 0;
            if (ParseBootTime(text, seconds)) FUZZ_CHECK(text.find("btime ") != std::string::npos, shown);
            break;
        }
        default: {
            const int64_t pid = PidFromFdinfo(text);
            FUZZ_CHECK(pid == -1 || pid > 0, shown);
            if (pid > 0) FUZZ_CHECK(text.find("Pid:") != std::string::npos, shown);
            break;
        }
    }
}

// A stat line as the kernel writes it: "pid (comm) state" and then signed decimal fields.
void StatRoundTrip(FuzzedDataProvider& data) {
    const uint64_t maxSigned = static_cast<uint64_t>(INT64_MAX);
    ProcStat want;
    want.state = "RSDZTtXxKWPI"[data.ConsumeIntegralInRange<int>(0, 11)];
    want.session = data.ConsumeIntegral<int32_t>();
    want.ttyNr = data.ConsumeIntegral<int32_t>();
    want.flags = data.ConsumeIntegral<uint32_t>();
    want.userTicks = data.ConsumeIntegralInRange<uint64_t>(0, maxSigned);
    want.kernelTicks = data.ConsumeIntegralInRange<uint64_t>(0, maxSigned);
    // A signed field never reaches the most negative value (its magnitude has no positive twin).
    want.threads = data.ConsumeIntegralInRange<int64_t>(INT64_MIN + 1, INT64_MAX);
    want.startTicks = data.ConsumeIntegralInRange<uint64_t>(0, maxSigned);
    const int64_t other = data.ConsumeIntegralInRange<int64_t>(INT64_MIN + 1, INT64_MAX);
    const std::string tail = data.ConsumeBool() ? " 0 18446744073709551615 x\n" : "\n";
    want.comm = data.ConsumeRemainingBytesAsString();
    if (want.comm.size() > 64) want.comm.resize(64);

    char number[32];
    std::string line = "4312 (" + want.comm + ") " + want.state;
    for (int field = 4; field <= 22; ++field) {
        switch (field) {
            case 6: std::snprintf(number, sizeof number, " %" PRId32, want.session); break;
            case 7: std::snprintf(number, sizeof number, " %" PRId32, want.ttyNr); break;
            case 9: std::snprintf(number, sizeof number, " %" PRIu32, want.flags); break;
            case 14: std::snprintf(number, sizeof number, " %" PRIu64, want.userTicks); break;
            case 15: std::snprintf(number, sizeof number, " %" PRIu64, want.kernelTicks); break;
            case 20: std::snprintf(number, sizeof number, " %" PRId64, want.threads); break;
            case 22: std::snprintf(number, sizeof number, " %" PRIu64, want.startTicks); break;
            default: std::snprintf(number, sizeof number, " %" PRId64, other); break;
        }
        line += number;
    }
    line += tail;

    ProcStat got;
    FUZZ_CHECK(ParseStat(line, got), ShowBytes(line));
    FUZZ_CHECK(got.comm == want.comm && got.state == want.state && got.session == want.session &&
                   got.ttyNr == want.ttyNr && got.flags == want.flags && got.userTicks == want.userTicks &&
                   got.kernelTicks == want.kernelTicks && got.threads == want.threads &&
                   got.startTicks == want.startTicks,
               ShowBytes(line));
}

// A maps line as the kernel writes it: hex range, permissions, hex offset, hex device, decimal
// inode, then spaces up to a column and the path (which may hold spaces; a newline in a name
// comes escaped as "\012").
void MapsRoundTrip(FuzzedDataProvider& data) {
    const FileId want{data.ConsumeIntegral<uint32_t>(), data.ConsumeIntegral<uint32_t>(),
                      data.ConsumeIntegral<uint64_t>()};
    const uint64_t start = data.ConsumeIntegral<uint64_t>(), offset = data.ConsumeIntegral<uint64_t>();
    const bool anonymous = data.ConsumeBool();
    std::string path = anonymous ? "" : "/" + data.ConsumeRemainingBytesAsString();
    for (auto& c : path)
        if (c == '\n') c = '?';

    char head[160];
    std::snprintf(head, sizeof head, "%08" PRIx64 "-%08" PRIx64 " r-xp %08" PRIx64 " %02" PRIx32 ":%02" PRIx32 " %" PRIu64 " ",
                  start, start + 4096, offset, want.major, want.minor, want.inode);
    std::string line = head;
    if (!path.empty()) line.append(line.size() < 73 ? 73 - line.size() : 0, ' ');
    line += path;

    MapsLine got;
    FUZZ_CHECK(ParseMapsLine(line, got), ShowBytes(line));
    FUZZ_CHECK(got.file == want && got.path == path, ShowBytes(line) + " -> " + ShowBytes(got.path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 8;
    FuzzedDataProvider provider(data + 1, size - 1);
    if (mode == 6) StatRoundTrip(provider);
    else if (mode == 7) MapsRoundTrip(provider);
    else RandomText(mode, provider);
    return 0;
}
