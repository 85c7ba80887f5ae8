// Linux: the X authority entries of one display, read from root's file for the window process.
#include "platform/linux/ui/display_authority.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

// A file larger than this is no X authority file that a display needs.
constexpr size_t AuthorityLimit = 1 << 20;

// One counted field of an entry: a 16-bit big-endian length, then that many bytes.
bool TakeField(std::string_view& rest, std::string_view& field) {
    if (rest.size() < 2) return false;
    const size_t size = static_cast<size_t>(static_cast<unsigned char>(rest[0])) << 8 |
                        static_cast<unsigned char>(rest[1]);
    if (rest.size() - 2 < size) return false;
    field = rest.substr(2, size);
    rest.remove_prefix(2 + size);
    return true;
}

// The named file's bytes, where it is a regular file: a FIFO or a device named there is never
// opened for reading (it could hold the control), nor a file beyond the limit read.
std::string ReadAuthorityFile(const std::string& path) {
    std::string out;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    size_t used = 0;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadAll(fd.get(), out, used, AuthorityLimit))
        return {};
    out.resize(used);
    return out;
}

std::string AuthorityPath() {
    if (const char* named = std::getenv("XAUTHORITY"); named != nullptr && *named != '\0') return named;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/.Xauthority";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return std::string(found->pw_dir) + "/.Xauthority";
}

}  // namespace

std::string DisplayNumber(std::string_view display) {
    if (display.empty() || display[0] == '/') return {};
    const size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) return {};
    std::string_view number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    for (char c : number)
        if (c < '0' || c > '9') return {};
    return std::string(number);
}

std::string EntriesForDisplay(std::string_view file, std::string_view number) {
    std::string out;
    std::string_view rest = file;
    while (rest.size() >= 2) {
        const std::string_view entry = rest;
        rest.remove_prefix(2);  // the family
        std::string_view address, entryNumber, name, data;
        if (!TakeField(rest, address) || !TakeField(rest, entryNumber) || !TakeField(rest, name) ||
            !TakeField(rest, data))
            break;
        if (entryNumber.empty() || entryNumber == number) out.append(entry.substr(0, entry.size() - rest.size()));
    }
    return out;
}

std::string CurrentDisplayAuthority() {
    const char* display = std::getenv("DISPLAY");
    const std::string number = DisplayNumber(display != nullptr ? display : "");
    const std::string path = AuthorityPath();
    if (number.empty() || path.empty()) return {};
    return EntriesForDisplay(ReadAuthorityFile(path), number);
}

}  // namespace platform::linux_layer
