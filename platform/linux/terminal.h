// The controlling terminal, where the Linux program shows its boxes and dialogs.
#pragma once

#include <string>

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

}  // namespace platform::linux_terminal
