// Linux: the controlling terminal (/dev/tty).
#include "platform/linux/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cstdint>

#include "platform/common/utf8.h"
#include "platform/linux/posix_support.h"
#include "platform/linux/proc_parse.h"

namespace platform::linux_terminal {
namespace {

// Set together by RememberShown and used up by WasJustShown; the text and the device mean
// something only while g_haveShown is true.
std::string g_lastShown;
dev_t g_shownOn = 0;
bool g_haveShown = false;

}  // namespace

// O_CLOEXEC keeps the descriptor out of programs the process executes later; the caller closes it.
int Open() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// The device of the controlling terminal (tty_nr of /proc/self/stat): /dev/tty itself only
// names "the controlling terminal", not which one it is.
bool ControllingTerminal(dev_t& device) {
    std::string text;
    linux_proc::ProcStat stat;
    if (!linux_posix::ReadWholeFile(AT_FDCWD, "/proc/self/stat", text) || !linux_proc::ParseStat(text, stat) ||
        stat.ttyNr == 0)
        return false;
    // The kernel packs the device number: the major in bits 8 to 19, the minor in bits 0 to 7 and
    // 20 to 31. So 34817 (0x8801) gives major 136 and minor 1, and 0x108800 gives major 136 and
    // minor 256.
    const auto ttyNr = static_cast<uint32_t>(stat.ttyNr);
    const unsigned int major = (ttyNr >> 8) & 0xFFF;
    const unsigned int minor = (ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00);
    device = makedev(major, minor);
    return true;
}

void RememberShown(const std::string& bytes) {
    g_lastShown = bytes;
    // Without a controlling terminal the flag turns false, so a text remembered earlier cannot
    // match either.
    g_haveShown = ControllingTerminal(g_shownOn);
}

bool WasJustShown(const std::string& data) {
    // A different text leaves the remembered one in place, so an unrelated line in between does
    // not use it up.
    if (!g_haveShown || data != g_lastShown + "\r\n") return false;
    struct stat st {};
    // st_rdev is the device that the open node stands for, the number to compare with tty_nr;
    // standard error sent to a file, a pipe or another terminal fails here.
    if (!::isatty(2) || ::fstat(2, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != g_shownOn)
        return false;
    // One match uses the text up: the same line written a second time is shown.
    g_haveShown = false;
    g_lastShown.clear();
    return true;
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        // One byte at a time, so that nothing after the line feed is taken from the descriptor and
        // lost to the next reader.
        const ssize_t n = linux_posix::RetryAfterSignal([&] { return ::read(fd, &c, 1); });
        // An error counts as the end. A last line without a line feed is still delivered: "ab" and
        // then the end gives true, the next call false.
        if (n <= 0) return !line.empty();
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void Write(int fd, const std::string& bytes) { linux_posix::WriteAll(fd, bytes); }

void DiscardPendingInput(int fd) { ::tcflush(fd, TCIFLUSH); }

namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    // Leading zeros are kept: 0x9B with four digits is shifted by 12, 8, 4 and 0 and gives 009b.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Only a CR LF pair of the text itself stays a line break: a name's CR arrives carried (U+DC0D).
std::string Escaped(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // Tested before the single characters, which would otherwise escape both halves of the
        // pair.
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += "\r\n";
            ++i;
        } else if (u == u'\\') {
            out += "\\\\";
        } else if (u == 0x1B) {
            out += "\\e";
        } else if (u == u'\t') {
            out += "\\t";
        } else if (u == u'\n') {
            out += "\\n";
        } else if (u == u'\r' || u == CarriedCarriageReturn) {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            AppendHex(out, "\\x", u, 2);
        } else if (u >= 0x80 && u <= 0x9F) {
            AppendHex(out, "\\u", u, 4);
        } else if (IsCarriedByte(u) && u - 0xDC00u >= 0x80 && u - 0xDC00u <= 0x9F) {
            // Carried bytes lie among the low surrogates (U+DC9B is byte 0x9B), so they must be
            // tested before the surrogate branches.
            AppendHex(out, "\\x", u - 0xDC00u, 2);  // a C1 control to a terminal of 8-bit characters
        } else if (IsCarriedByte(u)) {
            out += static_cast<char>(u - 0xDC00u);  // a name's own byte, as the user's locale shows it
        } else if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            out += Utf16ToBytes(text.substr(i, 2));  // a character beyond U+FFFF, whole
            // The low half went out with the high one; without this step it would be escaped again
            // as a lone surrogate.
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            AppendHex(out, "\\u", u, 4);
        } else {
            out += Utf16ToBytes(text.substr(i, 1));
        }
    }
    return out;
}

}  // namespace

std::string ShowableText(std::u16string_view text) { return Escaped(text); }

std::string ShowableLine(std::string_view bytes) {
    // The end is set aside before the conversion, because a carried CR no longer forms a pair with
    // its LF: "a\r\nb\r\n" keeps only its last CR LF, and the inner one is escaped.
    const bool ended = bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
    const std::string_view body = ended ? bytes.substr(0, bytes.size() - 2) : bytes;
    return Escaped(BytesToUtf16(body)) + (ended ? "\r\n" : "");  // the bytes carry every CR
}

}  // namespace platform::linux_terminal
