// Linux: the controlling terminal (/dev/tty).
#include "platform/linux/ui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/linux/posix/support.h"
#include "platform/linux/proc/parse.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
int Open() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// The device of the controlling terminal (tty_nr of /proc/self/stat): /dev/tty itself only
// names "the controlling terminal", not which one it is.
bool ControllingTerminal(dev_t& device) {
    std::string text;
    ProcStat stat;
    if (!ReadWholeFile(AT_FDCWD, "/proc/self/stat", text) || !ParseStat(text, stat) ||
        stat.ttyNr == 0)
        return false;
    const auto ttyNr = static_cast<uint32_t>(stat.ttyNr);
    const unsigned int major = (ttyNr >> 8) & 0xFFF;
    const unsigned int minor = (ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00);
    device = makedev(major, minor);
    return true;
}

void RememberShown(const std::string& bytes) {
    ShownReport& shown = Ui().lastShown;
    shown.bytes = bytes;
    shown.known = ControllingTerminal(shown.terminal);
}

bool ForgetIfJustShown(const std::string& data) {
    ShownReport& shown = Ui().lastShown;
    if (!shown.known || data != shown.bytes + "\r\n") return false;
    struct stat st {};
    if (!::isatty(2) || ::fstat(2, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != shown.terminal)
        return false;
    shown.known = false;
    shown.bytes.clear();
    return true;
}

void Write(int fd, const std::string& bytes) { WriteAll(fd, bytes); }

namespace {

constexpr int AnswerSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
constexpr unsigned char CtrlC = 0x03, CtrlD = 0x04, Esc = 0x1B;
// The bytes of one arrow or function key reach us together; an Escape key pressed alone is
// followed by nothing within this time.
constexpr int SequenceGapMs = 50;
// The longest key sequence read to its end; a longer one is left to be read as other keys.
constexpr int LongestSequence = 16;

void WakeKeyReader(int signal) {
    const int saved = errno;
    const int fd = Ui().keyWakeFd.load();
    const auto byte = static_cast<unsigned char>(signal);
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // Full: a wake-up is already waiting.
    }
    errno = saved;
}

}  // namespace

KeyReader::KeyReader(int fd) : fd_(fd) {
    termios mine {};
    if (::tcgetattr(fd, &caller_) == 0) {
        mine = caller_;
        mine.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        mine.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
        mine.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        mine.c_cc[VMIN] = 1;
        mine.c_cc[VTIME] = 0;
        set_ = RetryAfterSignal([&] { return ::tcsetattr(fd, TCSANOW, &mine); }) == 0;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // signals then act as they would
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);
    Ui().keyWakeFd.store(wakeWrite_.get());
    for (size_t i = 0; i < std::size(AnswerSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = WakeKeyReader;  // no SA_RESTART: a wait for a key ends at once
        ::sigemptyset(&action.sa_mask);
        if (::sigaction(AnswerSignals[i], nullptr, &callerActions_[i]) != 0 ||
            callerActions_[i].sa_handler == SIG_IGN)
            continue;
        handled_[i] = ::sigaction(AnswerSignals[i], &action, nullptr) == 0;
    }
}

KeyReader::~KeyReader() {
    if (set_) RetryAfterSignal([&] { return ::tcsetattr(fd_, TCSANOW, &caller_); });
    for (size_t i = 0; i < std::size(AnswerSignals); ++i)
        if (handled_[i]) ::sigaction(AnswerSignals[i], &callerActions_[i], nullptr);
    Ui().keyWakeFd.store(-1);
    // A signal that came after the answer answered nothing: it does now what it would have done.
    unsigned char signalled = 0;
    while (wakeRead_.valid() && ::read(wakeRead_.get(), &signalled, 1) == 1) ::raise(signalled);
}

Key KeyReader::Next(char& letter) {
    if (pending_ >= 0) {
        const auto c = static_cast<unsigned char>(pending_);
        pending_ = -1;
        return Meaning(c, letter);
    }
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, wakeRead_.valid() ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) return Key::Closed;
        unsigned char signalled = 0;
        if (wakeRead_.valid() && ::read(wakeRead_.get(), &signalled, 1) == 1) return Key::Closed;
        if (ready <= 0) continue;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return Key::Closed;
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        unsigned char c = 0;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Key::Closed;  // end of input, or the terminal hung up
        return Meaning(c, letter);
    }
}

Key KeyReader::Meaning(unsigned char c, char& letter) {
    if (c == '\r' || c == '\n') return Key::Enter;
    if (c == CtrlC || c == CtrlD) return Key::Closed;
    if (set_ && c != _POSIX_VDISABLE &&
        (c == caller_.c_cc[VINTR] || c == caller_.c_cc[VQUIT] || c == caller_.c_cc[VEOF]))
        return Key::Closed;
    if (c == Esc) return EscapeOrSequence();
    if (c >= 0x20 && c < 0x7F) {
        letter = static_cast<char>(c);
        return Key::Letter;
    }
    return Key::Other;
}

// After an ESC: the rest of an arrow or function key (CSI ... final byte, SS3 and one byte),
// read and passed over; else the Escape key, and what followed it at once is the next key.
Key KeyReader::EscapeOrSequence() {
    auto nextByte = [&](unsigned char& c) {
        pollfd p{fd_, POLLIN, 0};
        return RetryAfterSignal([&] { return ::poll(&p, 1, SequenceGapMs); }) == 1 &&
               (p.revents & POLLIN) && ::read(fd_, &c, 1) == 1;
    };
    unsigned char c = 0;
    if (!nextByte(c)) return Key::Escape;
    if (c == 'O') {
        nextByte(c);
    } else if (c == '[') {
        for (int i = 0; i < LongestSequence && nextByte(c); ++i)
            if (c >= 0x40 && c <= 0x7E) break;
    } else {
        pending_ = c;
        return Key::Escape;
    }
    return Key::Other;
}

std::string AsTerminalWrites(int fd, const std::string& shown) {
    termios mode {};
    if (::tcgetattr(fd, &mode) != 0 || !(mode.c_oflag & OPOST) || !(mode.c_oflag & ONLCR)) return shown;
    return LineFeedLines(shown);
}

std::string LineFeedLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::string CrLfLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

void DiscardPendingInput(int fd) { ::tcflush(fd, TCIFLUSH); }

TerminalSize SizeOf(int fd) {
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

namespace {

// One character of UTF-8 at `at`: its length in bytes, and its code point; a byte that starts no
// valid sequence is a character of one byte of its own (as a terminal shows it: one cell).
size_t NextCharacter(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    codePoint = lead;
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length <= 1 || at + length > text.size()) return 1;
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 1;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < Smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
    codePoint = value;
    return length;
}

int CellsOf(uint32_t c) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range Combining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    };
    static constexpr Range Wide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const Range& r : Combining)
        if (c >= r.first && c <= r.last) return 0;
    for (const Range& r : Wide)
        if (c >= r.first && c <= r.last) return 2;
    return 1;
}

}  // namespace

size_t ColumnsOf(std::string_view utf8) {
    size_t columns = 0;
    uint32_t c = 0;
    for (size_t i = 0; i < utf8.size(); i += NextCharacter(utf8, i, c)) columns += static_cast<size_t>(CellsOf(c));
    return columns;
}

std::vector<std::string> WrapLine(std::string_view line, int columns) {
    if (columns <= 0 || ColumnsOf(line) <= static_cast<size_t>(columns)) return {std::string(line)};
    // The rows after the first: two columns deeper than the line's own indent, as far as that
    // leaves a column for the text.
    const size_t leading = std::min(line.find_first_not_of(' '), line.size());
    const size_t hang = std::min(leading + 2, static_cast<size_t>(columns) - 1);
    std::vector<std::string> rows;
    size_t start = 0;
    const auto addRow = [&](std::string_view row) {
        rows.push_back(rows.empty() ? std::string(row) : std::string(hang, ' ').append(row));
    };
    while (start < line.size()) {
        const size_t room = static_cast<size_t>(columns) - (rows.empty() ? 0 : hang);
        // The longest piece from `start` that fits, and where in it a row may end.
        size_t end = start, used = 0;
        size_t lastSpace = std::string_view::npos, lastSlash = std::string_view::npos;
        bool indent = start == 0;  // leading spaces of the line are no place to break
        uint32_t c = 0;
        while (end < line.size()) {
            const size_t length = NextCharacter(line, end, c);
            const int cells = CellsOf(c);
            if (line[end] == ' ' && !indent) lastSpace = end;
            if (line[end] != ' ') indent = false;
            if (used + static_cast<size_t>(cells) > room && end > start) break;
            used += static_cast<size_t>(cells);
            end += length;
            if (line[end - 1] == '/' && used * 2 > room) lastSlash = end;
        }
        if (end == line.size()) {
            addRow(line.substr(start));
            break;
        }
        size_t next = 0;
        if (line[end] == ' ' && !indent) {
            lastSpace = end;  // the row is full up to a space: it breaks there
        }
        if (lastSpace != std::string_view::npos) {
            size_t rowEnd = lastSpace;
            while (rowEnd > start && line[rowEnd - 1] == ' ') --rowEnd;
            addRow(line.substr(start, rowEnd - start));
            next = lastSpace;
        } else {
            const size_t rowEnd = lastSlash != std::string_view::npos ? lastSlash : end;
            addRow(line.substr(start, rowEnd - start));
            next = rowEnd;
        }
        while (next < line.size() && line[next] == ' ') ++next;  // the break takes the spaces
        start = next;
    }
    return rows;
}

std::string WrapLines(std::string_view text, int columns) {
    if (columns <= 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = text.size();
        const bool crLf = ended && end > start && text[end - 1] == '\r';
        const std::string_view lineEnd = !ended ? "" : crLf ? "\r\n" : "\n";
        const std::vector<std::string> rows = WrapLine(text.substr(start, end - start - (crLf ? 1 : 0)), columns);
        for (size_t i = 0; i < rows.size(); ++i) {
            out += rows[i];
            if (i + 1 < rows.size() || ended) out += lineEnd.empty() ? std::string_view("\r\n") : lineEnd;
        }
        start = ended ? end + 1 : text.size();
    }
    return out;
}

}  // namespace platform::linux_layer
