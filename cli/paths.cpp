/*
 * Resolves a chosen path to a full one and checks that it names an existing regular file. The pure
 * text helpers take a PathStyle, so Windows and Posix rules can both be run on either platform,
 * while the functions that query the system convert separators by kNativePathStyle first.
 * IsRootPath decides which paths TrimTrailingSeparators must leave whole.
 */
#include "cli/paths.h"

#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

namespace {

char16_t Separator(PathStyle style) { return style == PathStyle::Windows ? u'\\' : u'/'; }

// The path as the system takes it: on Windows every "/" becomes "\".
std::u16string NativeSeparators(std::u16string path, PathStyle style) {
    if (style == PathStyle::Windows)
        for (auto& c : path)
            if (c == u'/') c = u'\\';
    return path;
}

}  // namespace

bool ResolveFullPath(const std::u16string& path, std::u16string& out) {
    const std::u16string name = NativeSeparators(path, kNativePathStyle);
    // The call without a buffer asks for the size needed, terminator included; the second call
    // returns the length without it.
    const uint32_t size = platform::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    const uint32_t length = size + 2;
    std::vector<char16_t> buffer(length, u'\0');
    const uint32_t written = platform::GetFullPathNameW(name.c_str(), length, buffer.data(), nullptr);
    // A result as large as the buffer means the path did not fit, as can happen when the current
    // directory changes between the two calls.
    if (written == 0 || written >= length) return false;
    out = TrimTrailingSeparators(std::u16string(buffer.data(), written));
    return true;
}

std::u16string TrimTrailingSeparators(const std::u16string& path, PathStyle style) {
    if (IsRootPath(path, style)) return path;
    const char16_t sep = Separator(style);
    // Windows keeps at least "X:\"; a Posix path keeps at least its first character.
    const size_t keep = style == PathStyle::Windows ? 3 : 1;
    std::u16string out = path;
    while (out.size() > keep && out.back() == sep) out.pop_back();
    return out;
}

bool IsRootPath(const std::u16string& path, PathStyle style) {
    std::u16string p = NativeSeparators(path, style);
    const char16_t sep = Separator(style);
    while (p.size() > 1 && p.back() == sep) p.pop_back();
    if (style == PathStyle::Posix) return p == u"/";
    if (p.size() == 2 && p[1] == u':') return true;
    if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        // Counts separators after the leading two: \\server\share has one and is a root,
        // \\server\share\dir has two and is not.
        size_t further = 0;
        for (size_t i = 2; i < p.size(); ++i) further += p[i] == u'\\';
        return further <= 1;
    }
    return false;
}

std::u16string ToExtendedPath(const std::u16string& path, PathStyle style) {
    if (style == PathStyle::Posix) return path;
    if (path.empty()) return path;
    if (path.size() >= 4 && path.compare(0, 4, u"\\\\?\\") == 0) return path;
    if (path.size() < 2) return path;
    // A network path swaps its two backslashes for the prefix: \\server\share becomes
    // \\?\UNC\server\share.
    if (path[0] == u'\\' && path[1] == u'\\') return u"\\\\?\\UNC\\" + path.substr(2);
    if (path[1] == u':') return u"\\\\?\\" + path;
    return path;
}

uint32_t QueryFileAttributes(const std::u16string& path) {
    // Separators are changed before the prefix is added, as Windows does not treat / as a
    // separator after \\?\.
    const std::u16string name = ToExtendedPath(NativeSeparators(path, kNativePathStyle));
    return platform::GetFileAttributesW(name.c_str());
}

bool IsExistingRegularFile(const std::u16string& path) {
    const uint32_t attributes = QueryFileAttributes(path);
    return attributes != platform::InvalidFileAttributes &&
           (attributes & platform::FileAttributeDirectory) == 0;
}

// An empty result means the file is accepted.
std::u16string RegularFileRejection(const std::u16string& path, FileCheck check) {
    // Cleared so that an ErrorFileInvalid left by an earlier call cannot select the first text
    // below.
    platform::SetLastError(platform::ErrorSuccess);
    if (IsExistingRegularFile(path)) return {};
    return check == FileCheck::AfterReport && platform::GetLastError() == platform::ErrorFileInvalid
               ? u"the selection is no longer the file that was reported: " + path
               : u"the selection is not an existing regular file: " + path;
}
