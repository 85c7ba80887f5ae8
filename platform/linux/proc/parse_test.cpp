// The /proc text formats, parsed from strings.
#include "platform/linux/proc/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::linux_layer;

// A literal with the NULs inside it.
template <size_t N>
std::string Raw(const char (&s)[N]) {
    // N counts the terminating NUL that the compiler adds, so N - 1 drops that one and keeps those
    // written in the literal. Building the string from the pointer alone would stop at the first
    // NUL.
    return std::string(s, N - 1);
}

TEST(ProcParse, StatFieldsAfterAnyCommName) {
    struct Case {
        const char* what;
        std::string text;
        std::string comm;
        int32_t session, tty;
        int64_t threads;
        // 64 bits wide because the last row starts at 8589934592 ticks, which is 2^33 and would be
        // cut to 0 in 32 bits.
        uint64_t start;
    } cases[] = {
        {"plain", "4312 (editor) S 1 4312 4300 34816 4312 4194560 10 0 0 0 7 3 0 0 20 0 1 0 123456 1 2 3\n",
         "editor", 4300, 34816, 1, 123456},
        {"spaces and parentheses in the name",
         "77 (a) b (c)) R 1 77 77 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 4 0 99 0\n", "a) b (c)", 77, 0, 4, 99},
        {"a newline in the name", std::string("8 (x\ny) S 1 8 8 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0"),
         "x\ny", 8, 0, 1, 5},
        {"an empty name", "9 () S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 6 0", "", 9, 0, 1, 6},
        {"a start time past 32 bits", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 8589934592 0",
         "init", 1, 0, 1, 8589934592ull},
    };
    for (const auto& c : cases) {
        ProcStat s;
        // An ASSERT, since the fields of a failed parse would only be defaults and the checks
        // below would add noise.
        ASSERT_TRUE(ParseStat(c.text, s)) << c.what;
        EXPECT_EQ(s.comm, c.comm) << c.what;
        EXPECT_EQ(s.session, c.session) << c.what;
        EXPECT_EQ(s.ttyNr, c.tty) << c.what;
        EXPECT_EQ(s.threads, c.threads) << c.what;
        EXPECT_EQ(s.startTicks, c.start) << c.what;
    }
    ProcStat s;
    // Flags 2129984 are 0x208040, which includes the PfKthread bit 0x00200000. The -1 in field 8
    // shows that a negative number is accepted in a field that is not kept.
    EXPECT_TRUE(ParseStat("5 (k) I 2 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 3 0", s));
    EXPECT_TRUE(s.flags & PfKthread);
    EXPECT_EQ(s.userTicks, 0u);
    // In turn: no parentheses in the first two, no closing one, a line that ends at field 5, and a
    // letter in field 5. The last has enough fields to reach 22, so only the letter can make it
    // fail.
    for (const char* bad : {"", "12", "12 (x", "12 (x) S 1 2", "12 (x) S 1 a 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"})
        EXPECT_FALSE(ParseStat(bad, s)) << bad;
}

TEST(ProcParse, BootTimeAndFileTimes) {
    uint64_t btime = 0;
    // The line is found behind others, and the number ends at the newline.
    EXPECT_TRUE(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1709600000\nprocesses 9\n", btime));
    EXPECT_EQ(btime, 1709600000u);
    // The key includes its space, so "btimex" is another key and not a boot time.
    EXPECT_FALSE(ParseBootTime("cpu 1\nbtimex 5\n", btime));
    // 1970-01-01 is 116444736000000000 in FILETIME units; a tick of 1/100 s is 100000 of them.
    EXPECT_EQ(StartFileTime(0, 0, 100), 116444736000000000u);
    // (1709626447 + 11644473600) * 10,000,000 = 133541000470000000.
    EXPECT_EQ(StartFileTime(1709626447, 0, 100), 133541000470000000u);
    // 12345 ticks at 100 per second are 123.45 s. Both the whole seconds and the remainder of 45
    // ticks contribute, so a conversion that lost the fraction would fail.
    EXPECT_EQ(StartFileTime(1709626447, 12345, 100), 133541000470000000u + 12345u * 100000u);
    // Less than one second: the whole part is 0 and the remainder alone gives 7 * 10,000,000 /
    // 1000 = 70000.
    EXPECT_EQ(StartFileTime(0, 7, 1000), 116444736000000000u + 70000u) << "another tick rate";
    EXPECT_EQ(TicksToFileTime(250, 100), 25000000u);
}

TEST(ProcParse, MapsLinesKeepMajorAndMinorApart) {
    struct Case {
        const char* what;
        std::string line;
        // False where the line must be refused; the file and path of such a row are placeholders
        // that are not compared.
        bool ok;
        FileId file;
        std::string path;
    } cases[] = {
        {"a file", "55d0c2a00000-55d0c2a21000 r--p 00000000 fe:00 1311003                    /usr/bin/editor",
         true, {0xfe, 0x00, 1311003}, "/usr/bin/editor"},
        {"a minor of 256 and more", "7f00-7f10 rw-s 00001000 103:12c 42 /mnt/nvme/data.bin", true,
         {0x103, 0x12c, 42}, "/mnt/nvme/data.bin"},
        {"a wide minor", "7f00-7f10 r--s 00000000 00:1fffff 43 /x", true, {0, 0x1fffff, 43}, "/x"},
        {"a deleted file", "7f00-7f10 r--s 00000000 fe:00 44 /tmp/old (deleted)", true, {0xfe, 0, 44},
         "/tmp/old (deleted)"},
        {"spaces in the path", "7f00-7f10 r--p 00000000 08:01 45   /a b/c d", true, {8, 1, 45}, "/a b/c d"},
        {"anonymous", "7ffd-7ffe rw-p 00000000 00:00 0                          [stack]", true, {0, 0, 0},
         "[stack]"},
        {"no path", "7ffd-7ffe rw-p 00000000 00:00 0", true, {0, 0, 0}, ""},
        {"no device", "7ffd-7ffe rw-p 00000000", false, {}, ""},
        {"a device without its colon", "7ffd-7ffe rw-p 00000000 fe00 5 /x", false, {}, ""},
        {"an inode that is not decimal", "7ffd-7ffe rw-p 00000000 fe:00 5a /x", false, {}, ""},
        {"empty", "", false, {}, ""},
    };
    for (const auto& c : cases) {
        MapsLine line;
        ASSERT_EQ(ParseMapsLine(c.line, line), c.ok) << c.what;
        // A refused line leaves `line` at its defaults, so there is nothing further to check.
        if (!c.ok) continue;
        // Devices are compared as numbers: "103:12c" in the text is major 0x103 and minor 0x12c.
        // Reading it as decimal, or keeping only 8 bits of the minor, would fail here.
        EXPECT_TRUE(line.file == c.file) << c.what << ": " << line.file.major << ":" << line.file.minor << " "
                                         << line.file.inode;
        EXPECT_EQ(std::string(line.path), c.path) << c.what;
    }
}

TEST(ProcParse, AnyMapsLineMatchesByInodeAndTellsWhetherTheDeviceToo) {
    const std::string maps =
        "5500-5600 r-xp 00000000 fe:00 100 /usr/bin/editor\n"
        "7f00-7f10 r--s 00000000 103:12c 42 /mnt/nvme/data.bin\n"
        "7f10-7f20 r--s 00000000 00:2c 42 /overlay/data.bin\n"
        "garbage\n"
        "7ffd-7ffe rw-p 00000000 00:00 0 [stack]";
    // A minor of 300 (0x12c) as a device number packed the old way (major << 8 | minor) would
    // read as another device; only major and minor apart match it.
    std::vector<std::pair<std::string, bool>> seen;
    // Answers false each time so that the scan goes through all the lines; a true answer would end
    // it at the first match. The path is copied because the line only views the text.
    auto record = [&](const MapsLine& l, bool sameDevice) {
        seen.emplace_back(std::string(l.path), sameDevice);
        return false;
    };
    EXPECT_FALSE(AnyMapsLine(maps, {{0x103, 0x12c, 42}}, record));
    // Both lines with inode 42 are reported, the overlay one with `sameDevice` false. The editor's
    // line has another inode, and "garbage" does not parse and is skipped without ending the scan.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("/mnt/nvme/data.bin"), true));
    EXPECT_EQ(seen[1], std::make_pair(std::string("/overlay/data.bin"), false));

    // Here the callback decides by the device, and the line on 103:12c satisfies it.
    EXPECT_TRUE(AnyMapsLine(maps, {{0x103, 0x12c, 42}}, [](const MapsLine&, bool same) { return same; }));
    // The inode matches two lines, but neither 103:12c nor 00:2c is 1:2c. The second shares the
    // minor, which is not enough.
    EXPECT_FALSE(AnyMapsLine(maps, {{0x1, 0x2c, 42}}, [](const MapsLine&, bool same) { return same; }));
    // The stack line shows 00:00 and inode 0 and would equal this FileId, and the callback accepts
    // anything. The answer is still false because inode 0 is dropped before the files are
    // compared.
    EXPECT_FALSE(AnyMapsLine(maps, {{0, 0, 0}}, [](const MapsLine&, bool) { return true; }))
        << "anonymous memory is no file";
}

TEST(ProcParse, AppNameFromTheCommandLine) {
    struct Case {
        const char* what;
        // The comm name is expected back only for the empty command line, and then unchanged:
        // "kworker/0:1" is not cut at its slash. The "/weird/" row has a comm of "w" to show that
        // an entry without a base name does not fall back to it.
        std::string cmdline, comm, name;
    } cases[] = {
        {"the base name of the first entry", Raw("/usr/bin/python3\0-c\0print()\0"), "python3",
         "python3"},
        {"no directory", Raw("vim\0notes.txt\0"), "vim", "vim"},
        {"spaces stay", Raw("/opt/My Editor/my editor\0"), "my editor", "my editor"},
        {"a trailing slash keeps the entry", Raw("/weird/\0"), "w", "/weird/"},
        {"empty: the comm name", "", "kworker/0:1", "kworker/0:1"},
        {"bytes that are not UTF-8 stay", Raw("/bin/caf\xe9\0"), "caf\xe9", "caf\xe9"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppNameFromCmdline(c.cmdline, c.comm), c.name) << c.what;
}

TEST(ProcParse, ServiceUnitFromTheCgroup) {
    struct Case {
        const char* what;
        // An empty `unit` means that the process belongs to no service.
        std::string cgroup, unit;
    } cases[] = {
        {"a system service", "0::/system.slice/ssh.service\n", "ssh.service"},
        {"a cgroup inside a service", "0::/system.slice/postgresql.service/payload\n", "postgresql.service"},
        {"a login session", "0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"an application scope inside the user's manager",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-editor-77.scope\n", ""},
        {"a user service", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service\n",
         "pipewire.service"},
        {"the init scope", "0::/init.scope\n", ""},
        {"the root", "0::/\n", ""},
        {"cgroup v1: systemd's hierarchy",
         "12:memory:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n", "cron.service"},
        {"the unified line wins", "1:name=systemd:/system.slice/a.service\n0::/user.slice/x.scope\n", ""},
        {"only other controllers", "4:cpu:/system.slice/a.service\n", ""},
        {"a bare suffix is no unit", "0::/.service\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ServiceUnitFromCgroup(c.cgroup), c.unit) << c.what;
}

TEST(ProcParse, TheMountOfAnIdInMountinfo) {
    // The three mounts have one, two and no optional fields before the "-", so the type cannot be
    // found at a fixed position. The ids are out of numerical order, too.
    const std::string text =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "79 22 0:48 / /tmp/mnt rw,nosuid shared:5 master:2 - fuse.bindfs /src rw,user_id=1000\n"
        "8 22 0:44 /A /srv rw - btrfs /dev/loop0 rw\n";
    struct Case {
        uint64_t id;
        bool found;
        uint32_t major, minor;
        const char* type;
    } cases[] = {
        {22, true, 254, 0, "ext4"},
        {79, true, 0, 48, "fuse.bindfs"},  // optional fields before the "-"
        {8, true, 0, 44, "btrfs"},
        {7, false, 0, 0, ""},   // not a prefix of 79
        {2, false, 0, 0, ""},  // not a prefix of 22
    };
    for (const Case& c : cases) {
        MountEntry m;
        // The entry's type is a view into `text`, which outlives the loop.
        EXPECT_EQ(FindMount(text, c.id, m), c.found) << c.id;
        // For an id that is not listed, only the false answer matters.
        if (!c.found) continue;
        EXPECT_EQ(m.major, c.major) << c.id;
        EXPECT_EQ(m.minor, c.minor) << c.id;
        EXPECT_EQ(m.type, c.type) << c.id;
    }
    MountEntry m;
    // The id and the device are valid, but the fields run out before a lone "-", so there is no
    // type to report.
    EXPECT_FALSE(FindMount("5 1 0:3 / /x rw shared:1\n", 5, m)) << "no type";
}

TEST(ProcParse, ImagePathAndFdinfo) {
    EXPECT_EQ(ImagePathFromExeLink("/usr/bin/editor", false), "/usr/bin/editor");
    EXPECT_EQ(ImagePathFromExeLink("/tmp/editor (deleted)", false), "/tmp/editor");
    // The same text as above with the flag set: the caller knows that the name is real, so nothing
    // is removed.
    EXPECT_EQ(ImagePathFromExeLink("/tmp/editor (deleted)", true), "/tmp/editor (deleted)")
        << "a file whose name really ends so";
    // The suffix is matched as bytes, so a name that is not valid UTF-8 passes through unchanged.
    EXPECT_EQ(ImagePathFromExeLink("/tmp/caf\xe9 (deleted)", false), "/tmp/caf\xe9");

    // The value follows a tab, which is skipped like a space.
    EXPECT_EQ(PidFromFdinfo("pos:\t0\nflags:\t02000002\nmnt_id:\t15\nino:\t1057\nPid:\t4312\nNSpid:\t4312\n"), 4312);
    // The -1 here is read from the line, while the last case below gets -1 because there is no
    // such line; callers cannot tell the two apart.
    EXPECT_EQ(PidFromFdinfo("pos:\t0\nPid:\t-1\nNSpid:\t-1\n"), -1) << "reaped";
    EXPECT_EQ(PidFromFdinfo("pos:\t0\nPid:\t0\n"), -1) << "outside our namespace";
    EXPECT_EQ(PidFromFdinfo("pos:\t0\nflags:\t02\n"), -1) << "not a pidfd";
}

}  // namespace
