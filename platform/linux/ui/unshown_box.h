// Linux: what a message box that could not be read leaves behind. When its window goes away
// before the user closed it (its process died, or the display went away), its text goes to
// standard error instead, as one line, once.
#pragma once

#include <string>

namespace platform::linux_layer {

// Writes `text` and CR LF to standard error, and remembers the bytes.
void WriteInstead(const std::u16string& text);

// True (and forgets them) when `data` is the bytes just written for a box: the error reporter's
// own line for the same text then is not written a second time.
bool ForgetIfJustWritten(const std::string& data);

}  // namespace platform::linux_layer
