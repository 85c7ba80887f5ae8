// Full paths worked out from the text alone, as GetFullPathNameW does: joined to the current
// directory when relative, "." and ".." folded, repeated separators made one, a trailing
// separator kept. Used where no system call does it for us.
#pragma once

#include <cstdint>
#include <string>

std::u16string LexicalFullPath(const std::u16string& path, const std::u16string& currentDirectory,
                               bool windowsStyle);

// Copies `text` out under GetFullPathNameW's size rule: too small a buffer (or none) answers
// the size needed with the terminator; else the count copied without it.
uint32_t CopyOutWithTerminator(const std::u16string& text, char16_t* buffer, uint32_t length);

// GetEnvironmentVariableW's size rule: the value and its terminator when they fit, answering the
// value's length; else the size needed, terminator included; 0 for an empty value.
uint32_t CopyOutVariable(const std::u16string& value, char16_t* buffer, uint32_t size);
