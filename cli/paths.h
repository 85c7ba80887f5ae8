// Path helpers: full-path resolution, roots, the extended-length form and the regular-file test.
#pragma once

#include <cstdint>
#include <string>

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The full path of `path` (separators made native, trailing separators trimmed); false, with
// `out` unchanged, when the system cannot resolve it.
bool ResolveFullPath(const std::u16string& path, std::u16string& out);

std::u16string TrimTrailingSeparators(const std::u16string& path,
                                      PathStyle style = kNativePathStyle);
bool IsRootPath(const std::u16string& path, PathStyle style = kNativePathStyle);
std::u16string ToExtendedPath(const std::u16string& path, PathStyle style = kNativePathStyle);

// The attribute mask of the path, 0xFFFFFFFF when it does not exist or cannot be queried.
uint32_t QueryFileAttributes(const std::u16string& path);

// The path exists and is not a directory.
bool IsExistingRegularFile(const std::u16string& path);

// Whether a report about the file has been made when the path is checked: only then can the
// path be "no longer the file that was reported".
enum class FileCheck { BeforeReport, AfterReport };

// Empty when IsExistingRegularFile holds for the path; else the message that refuses it. The
// Linux platform answers ERROR_FILE_INVALID for a path that now names another file than the one
// it named when it was first looked at; after a report that is worded as such. The Windows layer
// never answers that code (there it means a volume that was altered).
std::u16string RegularFileRejection(const std::u16string& path, FileCheck check);
