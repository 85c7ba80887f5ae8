// The controlling terminal, where the Linux program shows its boxes and dialogs
// (terminal_dialog.h), each text escaped first (escape.h): opened, read key by key, written to.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {

// Opens /dev/tty for reading and writing; -1 when the process has no controlling terminal.
int Open();

// The device number of the controlling terminal (tty_nr of /proc/self/stat); false when the
// process has none.
bool ControllingTerminal(dev_t& device);

// Remembers the bytes of the last text a box showed on the terminal, so that the same text
// written to standard error right after it is not shown there a second time.
void RememberShown(const std::string& bytes);

// True (and forgets the text) when `data` is the last shown text plus CR LF and standard error
// is that same terminal.
bool ForgetIfJustShown(const std::string& data);

void Write(int fd, const std::string& bytes);

// What one key pressed at a question means.
enum class Key {
    Enter,   // CR or LF, whatever the caller's mode made of them
    Letter,  // a printable ASCII character, given in `letter`
    Escape,  // the Escape key alone (not the start of an arrow or function key)
    Closed,  // Ctrl-C, Ctrl-D, the caller's interrupt, quit or end-of-file character, end of input,
             // a hang-up, or SIGHUP, SIGINT, SIGTERM or SIGQUIT sent meanwhile
    Other,   // anything else: an arrow or function key, another control character
};

// The terminal set for single keys while this object lives: no echo, no canonical line, no
// signal from a key, CR and LF kept apart and both Enter, output written as it is given (so each
// line ends in "\r\n" of its own, see CrLfLines). Whatever mode the caller left (raw, -icrnl, ...)
// is put back exactly when it ends. Meanwhile SIGHUP, SIGINT, SIGTERM and SIGQUIT end the wait
// for a key instead of the process (one the caller ignores stays ignored); one that arrives after
// the answer is raised again when the reader ends, for the caller's own handling.
class KeyReader {
public:
    explicit KeyReader(int fd);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // Waits for the next key.
    Key Next(char& letter);

private:
    Key Meaning(unsigned char c, char& letter);
    Key EscapeOrSequence();

    int fd_;
    bool set_ = false;
    termios caller_ {};
    struct sigaction callerActions_[4] {};
    bool handled_[4] = {};  // which signals this reader took over
    int pending_ = -1;      // a byte read after an Escape key, the next key
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
};

// The CR LF line ends of `shown` as the terminal `fd` writes them now: a line feed alone where
// the terminal itself puts a CR before each one, so that the screen gets one CR LF either way.
std::string AsTerminalWrites(int fd, const std::string& shown);

// `text` with each CR LF as a line feed alone.
std::string LineFeedLines(const std::string& text);

// `text` with every line feed that no CR precedes given one, for a terminal that writes its
// output as it is given.
std::string CrLfLines(const std::string& text);

// Discards what was typed and not yet read, so that keys pressed before a question was shown
// never answer it.
void DiscardPendingInput(int fd);

// The size of the terminal `fd` in character cells; 0 for what it does not say (a pseudo-terminal
// that was never given a size, a descriptor that is no terminal).
struct TerminalSize {
    int columns = 0;
    int rows = 0;
};
TerminalSize SizeOf(int fd);

// The columns that UTF-8 text takes on a terminal: two for a wide (East Asian, emoji) character,
// none for a combining mark, one for any other character and for each byte that is not UTF-8.
size_t ColumnsOf(std::string_view utf8);

// One line (UTF-8 as the terminal is given it, no line break in it) as rows of at most `columns`,
// broken at spaces: a row ends before the space where it breaks, the next starts after it. A
// word longer than a row (a deep path) is broken where it must: after a '/' in the row's last
// half, else where the row is full. Leading spaces stay on the first row, and every row after it
// hangs two columns deeper than the line's own indent: no part of a name or a path can start a
// row where a line of the control's own starts, and so pass for one. `columns` 0: the line as it
// stands, in one row.
std::vector<std::string> WrapLine(std::string_view line, int columns);

// A text of lines (ending in CR LF or LF) with every line wrapped at `columns`, each row ending
// as its line did; `columns` 0 leaves it as it is.
std::string WrapLines(std::string_view text, int columns);

}  // namespace platform::linux_layer
