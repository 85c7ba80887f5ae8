// The controlling terminal, where the Linux program shows its boxes and dialogs.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_terminal {

// Opens /dev/tty for reading and writing; -1 when the process has no controlling terminal.
int Open();

// Remembers the bytes of the last text a box showed on the terminal, so that the same text
// written to standard error right after it is not shown there a second time.
void RememberShown(const std::string& bytes);

// True (and forgets the text) when `data` is the last shown text plus CR LF and standard error
// is that same terminal.
bool WasJustShown(const std::string& data);

// Reads one line from the terminal without its line end; false at end of input.
bool ReadLine(int fd, std::string& line);

void Write(int fd, const std::string& bytes);

// Discards what was typed and not yet read, so that keys pressed before a question was shown
// never answer it.
void DiscardPendingInput(int fd);

// The text as a terminal is given it: no character in it can steer the terminal or forge a
// line. A CR LF (the program's own line end) stays a line break; every other control character
// is shown escaped, as a C string would write it:
//   \\  a backslash          \e  ESC               \t \n \r  tab, line feed, carriage return
//   \xHH  any other C0 control, DEL (\x7f), or a byte 0x80..0x9F of a name that is not UTF-8
//          (a C1 control to a terminal of 8-bit characters)
//   \u00HH  a C1 control (U+0080..U+009F)   \uHHHH  a lone UTF-16 surrogate
// The other bytes of a name that is not UTF-8 are given as they are, as before.
// A carriage return that came from a name or a path is carried apart (see utf8.h), so a CR LF
// inside a name is shown escaped, never as a line break.
std::string ShowableText(std::u16string_view text);

// A line for standard error that is a terminal: escaped as above, but for the CR LF that ends it.
std::string ShowableLine(std::string_view bytes);

}  // namespace platform::linux_terminal
