// Linux: the argument vector, the environment and file descriptor 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/common/command_line_split.h"
#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/console.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/escape.h"
#include "platform/linux/ui/terminal.h"
#include "platform/linux/ui/unshown_box.h"

namespace platform {

std::u16string GetCommandLineW() {
    // The argument vector as the kernel keeps it, NUL-separated; quoted and joined by the
    // Windows rules so that CommandLineToArgvW gives back every entry as it was.
    std::string raw;
    linux_layer::ReadWholeFile(AT_FDCWD, "/proc/self/cmdline", raw);
    std::u16string line;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        if (!line.empty()) line += u' ';
        line += QuoteCommandLineArgument(BytesToUtf16(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return line;
}

bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& out) {
    out.clear();
    if (commandLine.empty()) return false;  // no argument vector at all
    // Every entry, the program name too, was quoted by the argument rules (a Linux program name
    // may hold quotation marks and backslashes), so every entry is split by them.
    out = SplitCommandLine(commandLine, false);
    return true;
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
    const char* value = std::getenv(Utf16ToBytes(name).c_str());
    return value == nullptr ? 0 : CopyOutVariable(BytesToUtf16(value), buffer, size);
}

bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
    const std::string key = Utf16ToBytes(name);
    if (value == nullptr) return ::unsetenv(key.c_str()) == 0;
    return ::setenv(key.c_str(), Utf16ToBytes(value).c_str(), 1) == 0;
}

int WideCharToMultiByte(uint32_t, uint32_t, const char16_t* text, int length, char* out,
                        int outSize) {
    return ConvertWithSizeRule(text, length, out, outSize);
}

Handle GetStdHandle(uint32_t which) {
    if (which != StdErrorHandle) return NullHandle;
    // Decided from what was open at start: a closed descriptor 2 was put on /dev/null then.
    return linux_layer::StandardErrorWasOpen(linux_layer::Startup()) ? Handle{2} : NullHandle;
}

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    if (written) *written = 0;
    const std::string bytes(static_cast<const char*>(data), size);
    if (handle == 2 && (linux_layer::ForgetIfJustShown(bytes) || linux_layer::ForgetIfJustWritten(bytes))) {
        if (written) *written = size;  // the user has just read it on this terminal, or this line
        return true;
    }
    // A host reading a pipe or a file gets the exact bytes; a terminal gets them escaped, so that
    // a name cannot steer it. Either way the caller learns whether all of its line went out.
    const int fd = static_cast<int>(handle);
    const std::string out =
        ::isatty(fd)
            ? linux_layer::AsTerminalWrites(fd, linux_layer::ShowableLine(bytes, linux_layer::LocaleCharset()))
            : bytes;
    const size_t done = linux_layer::WriteAll(fd, out);
    // Of an escaped line cut short, how many of the caller's bytes went out is not known.
    if (written) *written = out == bytes ? static_cast<uint32_t>(done) : done == out.size() ? size : 0;
    return done == out.size();
}

}  // namespace platform
