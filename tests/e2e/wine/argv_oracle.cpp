// Holds our quoting and our splitter against the system's own CommandLineToArgvW: seeded random
// argument lists, joined by WinProc::JoinArguments behind a program name, come back from both
// unchanged; and hand-written command lines that exercise each splitting rule split alike.
//
// Usage: argv_oracle [seed [rounds]]. Prints each disagreement and "N passed, N failed"; the
// exit code is 0 when none failed.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/common/command_line_split.h"
#include "platform/console.h"
#include "winproc/launch_elevated.h"

namespace {

using Args = std::vector<std::u16string>;

// Code units as ASCII: printable ones as they are, the rest as \uXXXX.
std::string Show(const std::u16string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<";
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            out += static_cast<char>(c);
        } else if (c == u'\\') {
            out += "\\\\";
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
    return out + ">";
}

std::string Show(const Args& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + Show(list[i]);
    return out + "]";
}

struct Tally {
    unsigned passed = 0, failed = 0;

    void Check(bool ok, const std::string& what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED %s\n", what.c_str());
        }
    }
};

Args SystemSplit(const std::u16string& line) {
    Args out;
    if (!platform::CommandLineToArgvW(line, out)) out = {u"(CommandLineToArgvW failed)"};
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long seed = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    const unsigned long rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    Tally tally;

    // Heavy in what the rules treat specially; the rest stands for any other text.
    const Args alphabet = {u"\\", u"\\", u"\\", u"\"", u"\"", u" ", u" ", u"\t", u"a", u"-",
                           u":", u"\u00E9", u"\u20AC", u"\U0001F600",
                           std::u16string(1, char16_t(0xDC80))};
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    for (unsigned long round = 0; round < rounds; ++round) {
        Args arguments(random() % 7);
        for (auto& argument : arguments) {
            const size_t length = random() % 10;
            for (size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
        }
        const std::u16string joined = WinProc::JoinArguments(arguments);
        Args expected{u"prog"};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        const Args bySystem = SystemSplit(u"prog " + joined);
        tally.Check(bySystem == expected, "seed " + std::to_string(seed) + " round " +
                                              std::to_string(round) + ": " + Show(arguments) +
                                              " -> " + Show(joined) + " -> " + Show(bySystem));
        tally.Check(SplitCommandLine(joined, false) == arguments,
                    "our splitter on " + Show(joined));
    }

    // Each rule of the splitting, on lines that our quoting never writes.
    const std::u16string lines[] = {
        u"prog a b",
        u"prog  a\t b ",
        u"prog \"a b\" c",
        u"prog a\\\\b\\c",          // backslashes not before a mark are plain
        u"prog a\\\"b",             // one backslash before a mark: a literal mark
        u"prog a\\\\\"b c\" d",     // two: one backslash, and the mark opens quoting
        u"prog a\\\\\\\"b",         // three: one backslash and a literal mark
        u"prog \"a\\\\\"",          // a doubled backslash before the closing mark
        u"prog a\"b c\"d e",        // quoting inside an argument
        u"prog \"\" \"\"",          // empty arguments
        u"prog \"a b",              // quoting left open at the end
        u"prog \"",
        u"\"C:\\Program Files\\x.exe\" a",  // a quoted program name
        u"C:\\x\\\\ a\\\\\" b",     // backslashes in the program name are plain
        u"prog\ta",
        u"prog \"a\"\"b\" c",     // a doubled mark inside quoting: a mark, and quoting ends
        u"prog \"a\"\"b c",
        u"prog \"a\"\"\"\"b c d",
        u"prog \"\"\"a b",
        u"prog \"\"\"\"",
        u"prog a\"\"b c",          // a doubled mark outside quoting opens and closes it
        u"prog a\nb",             // a line feed does not separate
        u" prog a",                // an empty program name
        u"\"prog\"x y",
    };
    for (const auto& line : lines) {
        const Args ours = SplitCommandLine(line, true);
        const Args theirs = SystemSplit(line);
        tally.Check(ours == theirs, Show(line) + ": ours " + Show(ours) + ", the system's " + Show(theirs));
    }

    std::printf("%u passed, %u failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
