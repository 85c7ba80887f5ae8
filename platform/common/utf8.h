// Lossless conversion between the system's bytes and UTF-16: bytes that are not valid UTF-8
// become the lone surrogates U+DC80..U+DCFF and turn back into the same bytes.
#pragma once

#include <string>
#include <string_view>

std::u16string BytesToUtf16(std::string_view bytes);
std::string Utf16ToBytes(std::u16string_view text);

// Text for a toolkit that takes only valid UTF-8: anything that is not a whole character (the
// bytes of a name that is not UTF-8, carried as lone surrogates) becomes U+FFFD.
std::string Utf16ToDisplayUtf8(std::u16string_view text);

// WideCharToMultiByte's contract over the lossless conversion: with outSize 0 the size needed,
// else the bytes written, 0 when they do not fit or there is nothing to convert.
int ConvertWithSizeRule(const char16_t* text, int length, char* out, int outSize);
