// Lossless conversion between the system's bytes and UTF-16: bytes that are not valid UTF-8
// become the lone surrogates U+DC80..U+DCFF and turn back into the same bytes.
#pragma once

#include <string>
#include <string_view>

std::u16string BytesToUtf16(std::string_view bytes);
std::string Utf16ToBytes(std::u16string_view text);
