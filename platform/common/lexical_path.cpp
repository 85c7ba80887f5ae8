/*
 * Works on the text of a path alone and never asks the file system. LexicalFullPath first makes
 * the path absolute, then cuts off the root that RootLength measures, folds the remaining parts on
 * a stack and joins them again. The two copy functions hand a finished string to a caller's buffer
 * and differ in what they answer for an empty text.
 */
#include "platform/common/lexical_path.h"

#include <vector>

namespace {

// Splits the root off an absolute path: "/" (Posix), "X:\" or "\\server\share\" (Windows).
size_t RootLength(const std::u16string& p, bool windows) {
    if (!windows) return (!p.empty() && p[0] == u'/') ? 1 : 0;
    if (p.size() >= 3 && p[1] == u':' && p[2] == u'\\') return 3;
    if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        // Steps over the server and share names, each with its separator: \\server\share\x gives
        // 15. Without the last separator the length is that of the whole text, and the caller adds
        // the separator.
        size_t i = 2;
        for (int part = 0; part < 2 && i <= p.size(); ++part) {
            while (i < p.size() && p[i] != u'\\') ++i;
            if (i < p.size()) ++i;
        }
        return i;
    }
    return 0;
}

}  // namespace

std::u16string LexicalFullPath(const std::u16string& path, const std::u16string& currentDirectory,
                               bool windowsStyle) {
    const char16_t sep = windowsStyle ? u'\\' : u'/';
    std::u16string p = path;
    if (windowsStyle) {
        for (auto& c : p)
            if (c == u'/') c = u'\\';
    }
    std::u16string cwd = currentDirectory;
    if (RootLength(p, windowsStyle) == 0) {
        if (windowsStyle && p.size() >= 2 && p[1] == u':') {
            p.insert(2, 1, u'\\');  // "X:name" taken against the root of X:
        } else if (windowsStyle && !p.empty() && p[0] == u'\\') {
            p = cwd.substr(0, 2) + p;  // rooted on the current drive
        } else {
            if (!cwd.empty() && cwd.back() != sep) cwd += sep;
            p = cwd + p;
        }
    }
    const size_t rootLen = RootLength(p, windowsStyle);
    std::u16string root = p.substr(0, rootLen);
    if (!root.empty() && root.back() != sep) root += sep;
    // The root's own separator does not count, so "/" alone has no trailing one.
    const bool trailing = p.size() > rootLen && p.back() == sep;

    std::vector<std::u16string> parts;
    size_t i = rootLen;
    // The bound includes p.size(): a find from there yields one last empty part, which is skipped,
    // and i then passes the end.
    while (i <= p.size()) {
        size_t j = p.find(sep, i);
        if (j == std::u16string::npos) j = p.size();
        std::u16string part = p.substr(i, j - i);
        if (part == u"..") {
            // At the root ".." has nothing to remove and is dropped, so /../..//x becomes /x.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::u16string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    // When no part is left the root already ends in a separator, and a second one would double it.
    if (trailing && !parts.empty()) out += sep;
    return out;
}

uint32_t CopyOutWithTerminator(const std::u16string& text, char16_t* buffer, uint32_t length) {
    const auto needed = static_cast<uint32_t>(text.size() + 1);
    // With a buffer given, an answer below `length` means copied and one above it means too small:
    // for 4 units "abc" answers 3, "abcd" 5.
    if (buffer == nullptr || length < needed) return needed;
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return needed - 1;
}

uint32_t CopyOutVariable(const std::u16string& value, char16_t* buffer, uint32_t size) {
    // Returns before the buffer is touched, so not even a terminator is written for an empty
    // value.
    if (value.empty()) return 0;
    if (buffer == nullptr || value.size() + 1 > size) return static_cast<uint32_t>(value.size() + 1);
    value.copy(buffer, value.size());
    buffer[value.size()] = u'\0';
    return static_cast<uint32_t>(value.size());
}
