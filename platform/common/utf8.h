// Lossless conversion between the system's bytes and UTF-16: bytes that are not valid UTF-8
// become the lone surrogates U+DC80..U+DCFF and turn back into the same bytes. A carriage
// return byte becomes U+DC0D the same way, so that the CR LF line ends of the program's own
// texts can always be told apart from a CR LF inside a name or a path.
#pragma once

#include <string>
#include <string_view>

inline constexpr char16_t CarriedCarriageReturn = 0xDC0D;

// True for a unit that carries one byte of the system's text (U+DC80..U+DCFF, U+DC0D).
bool IsCarriedByte(char32_t unit);

std::u16string BytesToUtf16(std::string_view bytes);

// True for bytes that BytesToUtf16 gives one unit each, of the same value (ASCII other than CR):
// such text, nearly every name and path, can be copied unit by unit with no conversion.
bool ConvertsByteForByte(std::string_view bytes);
std::string Utf16ToBytes(std::u16string_view text);

// Text for a toolkit that takes only valid UTF-8: anything that is not a whole character (the
// bytes of a name that is not UTF-8, carried as lone surrogates) becomes U+FFFD.
std::string Utf16ToDisplayUtf8(std::u16string_view text);

// WideCharToMultiByte's contract over the lossless conversion: with outSize 0 the size needed,
// else the bytes written, 0 when they do not fit or there is nothing to convert.
int ConvertWithSizeRule(const char16_t* text, int length, char* out, int outSize);
