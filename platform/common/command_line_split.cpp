/*
 * Splits a command line into arguments, and quotes one argument so that the split gives it back.
 * Backslashes are literal unless their run ends at a quotation mark, so both directions count a
 * run before writing it out.
 */
#include "platform/common/command_line_split.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(const std::u16string& line, bool programName) {
    std::vector<std::u16string> out;
    size_t i = 0;
    const size_t n = line.size();

    // Backslashes escape nothing here, so a quoted name ending in one still closes at the next
    // mark.
    if (programName && n > 0) {
        std::u16string name;
        if (line[0] == u'"') {
            i = 1;
            while (i < n && line[i] != u'"') name += line[i++];
            if (i < n) ++i;
        } else {
            while (i < n && !IsBlank(line[i])) name += line[i++];
        }
        out.push_back(std::move(name));
    }

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes and a mark give one backslash and a literal mark; two give one
                // backslash and leave the mark to switch quoting on the next turn.
                if (i < n && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                ++i;
                if (quoted && i < n && line[i] == u'"') {
                    // A doubled mark inside quoting is a literal mark, and the quoting ends.
                    arg += u'"';
                    ++i;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += line[i++];
            }
        }
        // Reached for a bare pair of marks too, which gives an empty argument.
        out.push_back(std::move(arg));
    }
    return out;
}

std::u16string QuoteCommandLineArgument(const std::u16string& argument) {
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            out.append(2 * slashes + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    // The closing mark follows this run, so one trailing backslash becomes two; left single, it
    // would turn that mark into a literal one.
    out.append(2 * slashes, u'\\');
    out += u'"';
    return out;
}
