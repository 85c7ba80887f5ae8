// Linux: full paths as the kernel resolves them, attributes from the file that the path opens.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/linux/posix/bounded_child.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/posix/windows_error.h"
#include "platform/linux/proc/parse.h"
#include "platform/linux/rm/file_identity.h"
#include "platform/linux/rm/stand_in_state.h"

namespace platform {
namespace {

// Where the path has a ".." component, the directory before it is the one the kernel reaches
// by following every symlink on the way, not the one its text names: that part is resolved
// physically (by the kernel, within the time limit) and the rest is folded by text, so that a final
// symlink keeps the name the user typed. When the part cannot be resolved, the path is given
// unfolded, and the kernel then answers for it exactly as it would for the input.
std::u16string PhysicalFullPath(const std::string& joined, const std::string& cwd) {
    size_t dots = std::string::npos;  // the end of the last ".." component
    for (size_t i = 0; i < joined.size();) {
        const size_t j = std::min(joined.find('/', i), joined.size());
        if (joined.compare(i, j - i, "..") == 0) dots = j;
        i = j + 1;
    }
    if (dots == std::string::npos) return LexicalFullPath(BytesToUtf16(joined), BytesToUtf16(cwd), false);

    // The kernel's own name for the directory it reaches; read from the child's descriptor,
    // into a buffer made before the fork.
    const std::string prefix = joined.substr(0, dots);
    std::string link(PATH_MAX + 1, '\0');
    const auto readBack = [&](const linux_layer::Answer& out) {
        const linux_layer::UniqueFd dir(
            linux_layer::OpenPath(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return;
        char name[linux_layer::DescriptorNameSize];
        linux_layer::NameDescriptor(dir.get(), name);
        const ssize_t n = ::readlink(name, link.data(), link.size());
        if (n > 0 && static_cast<size_t>(n) < link.size() && link[0] == '/')
            out.Put(link.data(), static_cast<size_t>(n));
    };
    const std::optional<std::string> physical = linux_layer::RunBounded(linux_layer::FileQueryLimitMs, readBack);
    // Nothing, or a directory that the kernel no longer reaches by a name ("... (deleted)").
    const bool unnamed = !physical || physical->empty() || linux_layer::EndsDeleted(*physical);
    if (unnamed) return BytesToUtf16(joined);

    std::string rest = joined.substr(dots);
    const size_t first = rest.find_first_not_of('/');
    if (first == std::string::npos) {
        // Nothing after the "..": the directory itself, with the trailing separator as typed.
        return BytesToUtf16(*physical + (!rest.empty() && *physical != "/" ? "/" : ""));
    }
    return LexicalFullPath(BytesToUtf16(rest.substr(first)), BytesToUtf16(*physical), false);
}

}  // namespace

uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart) {
    if (filePart) *filePart = nullptr;
    if (fileName == nullptr || *fileName == u'\0') return 0;
    const std::string name = Utf16ToBytes(fileName);
    std::string cwd;
    if (name[0] != '/') {
        std::string raw(4096, '\0');
        while (::getcwd(raw.data(), raw.size()) == nullptr) {
            if (raw.size() > (1u << 20)) return 0;
            raw.resize(raw.size() * 2);
        }
        cwd = raw.c_str();
    }
    const std::string joined = cwd.empty() ? name : cwd + (cwd.back() == '/' ? "" : "/") + name;

    // The caller asks twice, for the size and then for the text; the second answer must be the
    // first, and a physical resolution that timed out must not wait a second time. Once the text
    // is out the pair is done: a later question is answered from the file system as it is then.
    linux_layer::FullPathPair& last = linux_layer::State().fullPath;
    const std::lock_guard<std::mutex> lock(last.mutex);
    if (joined != last.joined) {
        last.full = PhysicalFullPath(joined, cwd);
        last.joined = joined;
    }
    const uint32_t answer = CopyOutWithTerminator(last.full, buffer, bufferLength);
    if (buffer != nullptr && answer < bufferLength) last.joined.reset();
    return answer;
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    if (fileName == nullptr) return InvalidFileAttributes;
    using Kind = linux_layer::TargetLookup::Kind;
    const std::string path = Utf16ToBytes(fileName);
    linux_layer::TargetLookup found = linux_layer::LookUpTarget(path);
    // The first look-up that finds a regular file pins the path to it (the control's argument
    // check); every later one must find that file again.
    if (found.kind == Kind::Regular && !linux_layer::PinTarget(path, found) &&
        !linux_layer::CheckPinned(path, found))
        found.kind = Kind::Changed;
    switch (found.kind) {
        case Kind::Regular:
            return found.writable ? FileAttributeNormal : FileAttributeReadonly;
        case Kind::Directory:
            return FileAttributeDirectory;
        case Kind::Changed:
            SetLastError(ErrorFileInvalid);
            return InvalidFileAttributes;
        case Kind::TimedOut:
            SetLastError(ErrorSemTimeout);
            return InvalidFileAttributes;
        case Kind::NoFile:
        default:
            SetLastError(found.error == 0 ? ErrorFileNotFound : linux_layer::WindowsErrorOf(found.error));
            return InvalidFileAttributes;
    }
}

}  // namespace platform
