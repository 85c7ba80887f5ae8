// The rules by which a Windows command line is split into arguments (as CommandLineToArgvW).
#pragma once

#include <string>
#include <vector>

// With `programName`, the first entry follows the program-name rule: it runs to the next
// quotation mark when it starts with one, else to the first space or tab, and backslashes are
// plain characters in it. Every further entry follows the argument rules: 2n backslashes before
// a quotation mark give n backslashes and the mark opens or closes quoting; 2n+1 give n and a
// literal mark; other backslashes are literal; inside quotes "" gives a literal mark and ends
// the quoting. Only spaces and tabs separate entries.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line, bool programName);

// One argument in the form that SplitCommandLine gives back as exactly that argument: always
// quoted; backslashes doubled before a quotation mark and before the closing one.
std::u16string QuoteCommandLineArgument(const std::u16string& argument);
