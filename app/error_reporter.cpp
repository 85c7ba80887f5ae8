#include "app/error_reporter.h"

#include <string>
#include <vector>

#include "app/decimal.h"
#include "platform/console.h"
#include "platform/ui.h"

std::u16string TruncateMessage(const std::u16string& message, std::size_t limit) {
    if (message.size() <= limit) return message;
    return message.substr(0, limit) + u"\n[... truncated, " + Decimal(message.size() - limit) +
           u" characters omitted]";
}

bool IsUiSuppressed() {
    char16_t buffer[8] = {};
    const uint32_t count = platform::GetEnvironmentVariableW(u"TARVIK_TEST_NO_UI", buffer, 8);
    if (count < 1 || count > 7) return false;
    return std::u16string(buffer) == u"1";
}

void ErrorReporter(const std::u16string& message, std::size_t limit) {
    const std::u16string text = TruncateMessage(message, limit);
    if (text.empty()) return;
    if (!IsUiSuppressed()) {
        platform::MessageBoxW(platform::NullHandle, text.c_str(), u"Tarvik Control Error",
                              platform::MbIconError | platform::MbSetForeground);
    }
    const int length = static_cast<int>(text.size());
    const auto convert = [&](uint32_t flags, char* out, int outSize) {
        return platform::WideCharToMultiByte(platform::CodePageAnsi, flags, text.data(), length, out,
                                             outSize);
    };
    // A character the code page cannot show becomes its default character ("?"), never a
    // look-alike: a full-width "\" must not reach the host as a path separator. Code pages such
    // as UTF-8 refuse the flag; they show every character exactly, so they are asked again
    // without it.
    uint32_t flags = platform::WcNoBestFitChars;
    int size = convert(flags, nullptr, 0);
    if (size <= 0) {
        flags = 0;
        size = convert(flags, nullptr, 0);
    }
    if (size <= 0) return;
    std::vector<char> line(static_cast<size_t>(size) + 2);
    if (convert(flags, line.data(), size) <= 0) return;
    line[static_cast<size_t>(size)] = '\r';
    line[static_cast<size_t>(size) + 1] = '\n';
    const platform::Handle standardError = platform::GetStdHandle(platform::StdErrorHandle);
    if (standardError == platform::NullHandle || standardError == platform::InvalidHandleValue)
        return;
    uint32_t written = 0;
    platform::WriteFile(standardError, line.data(), static_cast<uint32_t>(line.size()), &written);
}
