// The lossless conversion: any bytes (a Linux file name, an argument) come back from UTF-16 as
// exactly those bytes, and well-formed UTF-16 comes back from its bytes as exactly that text
// (but for a carriage return, which comes back as the unit that carries a system's CR byte).
//
// Input: the bytes; read a second time as raw UTF-16 units.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/common/utf8.h"

namespace {

bool IsWellFormed(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X ", b);
        out += two;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = BytesToUtf16(bytes);
    FUZZ_CHECK(text.size() <= bytes.size(), Hex(bytes));
    const std::string back = Utf16ToBytes(text);
    FUZZ_CHECK(back == bytes, Hex(bytes) + "-> " + fuzz::Show(text) + " -> " + Hex(back));

    const std::u16string units = fuzz::Units(bytes);
    if (IsWellFormed(units)) {
        const std::string encoded = Utf16ToBytes(units);
        std::u16string expected = units;
        for (auto& u : expected)
            if (u == u'\r') u = CarriedCarriageReturn;
        const std::u16string decoded = BytesToUtf16(encoded);
        FUZZ_CHECK(decoded == expected, fuzz::Show(units) + " -> " + Hex(encoded) + "-> " + fuzz::Show(decoded));
    }
    return 0;
}
