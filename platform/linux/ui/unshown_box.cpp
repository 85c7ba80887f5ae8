// Linux: a box's text on standard error, for a box whose window went away unread.
#include "platform/linux/ui/unshown_box.h"

#include "platform/common/utf8.h"
#include "platform/console.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
void WriteInstead(const std::u16string& text) {
    const std::string line = Utf16ToBytes(text) + "\r\n";
    std::string& written = Ui().boxWritten;
    written.clear();
    const Handle standardError = GetStdHandle(StdErrorHandle);
    if (standardError == NullHandle) return;
    uint32_t count = 0;
    WriteFile(standardError, line.data(), static_cast<uint32_t>(line.size()), &count);
    written = line;
}

bool ForgetIfJustWritten(const std::string& data) {
    std::string& written = Ui().boxWritten;
    if (written.empty() || data != written) return false;
    written.clear();
    return true;
}

}  // namespace platform::linux_layer
