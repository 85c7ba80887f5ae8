// Linux: a box's text on standard error, for a box whose window went away unread.
#include "platform/linux/ui/unshown_box.h"

#include "platform/common/utf8.h"
#include "platform/console.h"

namespace platform::linux_box {
namespace {

std::string g_written;  // the bytes last written for a box, until the same line comes again

}  // namespace

void WriteInstead(const std::u16string& text) {
    const std::string line = Utf16ToBytes(text) + "\r\n";
    g_written.clear();
    const Handle standardError = GetStdHandle(StdErrorHandle);
    if (standardError == NullHandle) return;
    uint32_t written = 0;
    WriteFile(standardError, line.data(), static_cast<uint32_t>(line.size()), &written);
    g_written = line;
}

bool WasJustWritten(const std::string& data) {
    if (g_written.empty() || data != g_written) return false;
    g_written.clear();
    return true;
}

}  // namespace platform::linux_box
