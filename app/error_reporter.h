// The one way the control reports a failure: a box for the user, the same line for the host.
#pragma once

#include <cstddef>
#include <string>

// The limits of a reported message: an ordinary one, and the shutdown's, which carries advice.
inline constexpr std::size_t ErrorLimit = 256;
inline constexpr std::size_t ShutdownErrorLimit = 512;

// Shows the message (cut to `limit` code units) in the error box unless windows are suppressed,
// then writes it as one line to standard error in the ANSI code page.
void ErrorReporter(const std::u16string& message, std::size_t limit);

// The message cut to `limit` code units, followed by a marker that counts the units dropped.
std::u16string TruncateMessage(const std::u16string& message, std::size_t limit);

// True when TARVIK_TEST_NO_UI holds exactly "1"; read anew on every call.
bool IsUiSuppressed();
