// The lexical path helpers in both styles: trimming and the root test agree with each other,
// trimming only ever removes trailing separators, and the extended form is reached in one step.
//
// Input: the path, as bytes (lossless UTF-8).
#include <cstdint>
#include <string>

#include "cli/paths.h"
#include "fuzz/fuzz_support.h"

namespace {

void Check(const std::u16string& path, PathStyle style) {
    const bool windows = style == PathStyle::Windows;
    const char16_t sep = windows ? u'\\' : u'/';
    const std::string shown = (windows ? "windows " : "posix ") + fuzz::Show(path);

    const std::u16string trimmed = TrimTrailingSeparators(path, style);
    const bool root = IsRootPath(path, style);
    FUZZ_CHECK(trimmed.size() <= path.size(), shown);
    FUZZ_CHECK(path.compare(0, trimmed.size(), trimmed) == 0, "not a prefix: " + shown);
    for (size_t i = trimmed.size(); i < path.size(); ++i)
        FUZZ_CHECK(path[i] == sep, "removed more than separators: " + shown);
    if (root) FUZZ_CHECK(trimmed == path, "a root was trimmed: " + shown);
    FUZZ_CHECK(IsRootPath(trimmed, style) == root, "trimming changed the root test: " + shown);
    FUZZ_CHECK(TrimTrailingSeparators(trimmed, style) == trimmed, "trim twice: " + shown);
    // Only a root, or what is kept as a minimum ("X:\" in Windows style), may end in a separator.
    const size_t keep = windows ? 3 : 1;
    if (!root && trimmed.size() > keep) FUZZ_CHECK(trimmed.back() != sep, shown);

    const std::u16string extended = ToExtendedPath(path, style);
    FUZZ_CHECK(ToExtendedPath(extended, style) == extended, "not idempotent: " + shown);
    if (!windows) {
        FUZZ_CHECK(extended == path, "posix has no extended form: " + shown);
    } else if (extended != path) {
        // Either the prefix before the whole path, or the UNC prefix in place of the first "\\".
        const bool drive = extended == u"\\\\?\\" + path;
        const bool unc = fuzz::StartsWith(path, u"\\\\") && extended == u"\\\\?\\UNC\\" + path.substr(2);
        FUZZ_CHECK(drive || unc, shown + " -> " + fuzz::Show(extended));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::Text(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(path, PathStyle::Windows);
    Check(path, PathStyle::Posix);
    return 0;
}
